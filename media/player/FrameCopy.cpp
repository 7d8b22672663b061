/*
 * Copies the first plane of a packed 32-bit frame into an already sized QImage, then fixes alpha
 * over just the copied area. The alpha is either forced opaque or premultiplied for a
 * premultiplied image.
 */
#include "media/player/FrameCopy.h"

#include "media/avlib/AVBitmap.h"
#include "media/player/PlayerTypes.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumenote {
namespace {

// Straight to premultiplied alpha, in place; opaque pixels (the usual case) stay as they are.
void PremultiplyAlpha(uchar* bits, int width, int rows, int pitch) {
  for (int y = 0; y < rows; ++y) {
    uchar* pixel = bits + static_cast<ptrdiff_t>(y) * pitch;
    for (int x = 0; x < width; ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      if (alpha == 255) continue;
      // This is a rounded division: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uchar>((pixel[c] * alpha + 127) / 255);
    }
  }
}

}  // namespace

void CopyFrameToImage(const AVFrame* frame, QImage& image, bool opaqueAlpha) {
  if (image.isNull() || frame == nullptr || frame->data[0] == nullptr) return;
  const int width = RoundTo16(frame->width);
  const int pitch = static_cast<int>(image.bytesPerLine());
  uchar* bits = image.bits();
  const int rows = std::min(frame->height, image.height());
  int copiedWidth;
  // When rows line up exactly in both buffers, one memcpy covers width * rows * 4 bytes.
  if (pitch == frame->linesize[0] && image.width() == width && rows == frame->height) {
    std::memcpy(bits, frame->data[0], static_cast<size_t>(width) * rows * 4);
    copiedWidth = width;
  } else {
    // Otherwise each row copies the fewest pixels that any of the three limits allows: a linesize
    // of 4096 bytes (1024 pixels), width 1008 and image width 1000 copy 1000.
    copiedWidth = std::min({frame->linesize[0] / 4, width, image.width()});
    for (int y = 0; y < rows; ++y)
      std::memcpy(bits + static_cast<ptrdiff_t>(y) * pitch,
                  frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                  static_cast<size_t>(copiedWidth) * 4);
  }
  if (opaqueAlpha)
    SetOpaqueAlpha(bits, copiedWidth, rows, pitch);
  else if (image.format() == QImage::Format_ARGB32_Premultiplied)
    PremultiplyAlpha(bits, copiedWidth, rows, pitch);
}

}  // namespace lumenote
