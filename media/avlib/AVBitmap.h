#pragma once
// Copies 32-bit BGRA frame buffers to and from QImage (Format_ARGB32, whose bytes are B, G, R, A
// on little-endian machines: FFmpeg's BGRA).
//
// A TAVBitmap wraps pixels it does not own (rows of width × 4 bytes, no gap); it is valid only
// while the frame it wraps is. QImage must be touched on the UI thread only.

#include <QImage>

#include <cstdint>
#include <stdexcept>

namespace lumenote {

class EAVBitmapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAVBitmap {
 public:
  TAVBitmap(void* ABuf, int32_t VideoWidth, int32_t VideoHeight)
      : FBuffer(ABuf), FVideoWidth(VideoWidth), FVideoHeight(VideoHeight) {}

  void* Buffer() const { return FBuffer; }
  int32_t VideoWidth() const { return FVideoWidth; }
  int32_t VideoHeight() const { return FVideoHeight; }

  // Copies the pixels into ABitmap, resizing it (to Format_ARGB32) when its size differs.
  void CopyDataToBitmap(QImage& ABitmap) const;
  // Copies ABitmap's pixels into the buffer; throws "Bitmap Width incorrect" / "Bitmap Height
  // incorrect" (buffer untouched) when its size is not the video's.
  void CopyDataFromBitmap(const QImage& ABitmap);

 private:
  void* FBuffer;
  int32_t FVideoWidth;
  int32_t FVideoHeight;
};

// Sets the alpha byte of the first width pixels of height rows to 255. Rows are stride bytes
// apart; with a negative stride the rows lie below buffer (buffer + |stride| × (height − 1) up).
void SetOpaqueAlpha(uint8_t* buffer, int32_t width, int32_t height, int32_t stride);

}  // namespace lumenote
