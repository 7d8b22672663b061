#pragma once
// Copies a 32-bit BGRA picture into a QImage (Format_ARGB32 or Format_ARGB32_Premultiplied, the
// same byte order) as the views show it: RoundTo16(width) pixels per row, never writing or
// reading outside either buffer.

#include <QImage>

struct AVFrame;

namespace lumenote {

// Copies into image at its current size; with opaqueAlpha every copied pixel gets alpha 255.
// The picture's alpha is straight; a premultiplied image gets its translucent pixels
// premultiplied.
void CopyFrameToImage(const AVFrame* frame, QImage& image, bool opaqueAlpha);

}  // namespace lumenote
