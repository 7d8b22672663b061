/*
 * Copies frame pixels between a raw buffer of 4 bytes per pixel, with rows exactly width × 4 bytes
 * apart, and a Format_ARGB32 QImage, whose rows may be padded. Both directions go through
 * CopyPixels, which does one memcpy when neither side pads and a row-by-row plane copy otherwise.
 * SetOpaqueAlpha forces the alpha byte of a region to 255 and handles bottom-up rows.
 */
#include "media/avlib/AVBitmap.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstdlib>
#include <cstring>

namespace lumenote {
namespace {

// One block when the rows are not padded, row by row otherwise.
void CopyPixels(uint8_t* target, int targetPitch, const uint8_t* source, int sourcePitch,
                int width, int height) {
  // Four bytes per pixel: width 640 gives 2560 bytes per row.
  const int rowBytes = width * 4;
  if (targetPitch == rowBytes && sourcePitch == rowBytes) {
    std::memcpy(target, source, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    return;
  }
  av_image_copy_plane(target, targetPitch, source, sourcePitch, rowBytes, height);
}

}  // namespace

void TAVBitmap::CopyDataToBitmap(QImage& ABitmap) const {
  // A target of the wrong size or format is replaced by a new image, so after the call ABitmap has
  // the video's size and format even when the copy below is skipped.
  if (ABitmap.width() != FVideoWidth || ABitmap.height() != FVideoHeight ||
      ABitmap.format() != QImage::Format_ARGB32)
    ABitmap = QImage(FVideoWidth, FVideoHeight, QImage::Format_ARGB32);
  uint8_t* bits = ABitmap.bits();
  // Returns without copying when the image has no pixel memory or the wrapped buffer is null.
  if (bits == nullptr || FBuffer == nullptr) return;
  CopyPixels(bits, static_cast<int>(ABitmap.bytesPerLine()), static_cast<const uint8_t*>(FBuffer),
             FVideoWidth * 4, FVideoWidth, FVideoHeight);
}

void TAVBitmap::CopyDataFromBitmap(const QImage& ABitmap) {
  if (ABitmap.width() != FVideoWidth) throw EAVBitmapError("Bitmap Width incorrect");
  if (ABitmap.height() != FVideoHeight) throw EAVBitmapError("Bitmap Height incorrect");
  // Any other format is converted to a copy first, so the bytes arrive in the buffer's B, G, R, A
  // order.
  const QImage source = ABitmap.format() == QImage::Format_ARGB32
                            ? ABitmap
                            : ABitmap.convertToFormat(QImage::Format_ARGB32);
  const uint8_t* bits = source.constBits();
  if (bits == nullptr || FBuffer == nullptr) return;
  CopyPixels(static_cast<uint8_t*>(FBuffer), FVideoWidth * 4, bits,
             static_cast<int>(source.bytesPerLine()), FVideoWidth, FVideoHeight);
}

void SetOpaqueAlpha(uint8_t* buffer, int32_t width, int32_t height, int32_t stride) {
  if (buffer == nullptr || width <= 0 || height <= 0) return;
  const ptrdiff_t pitch = std::abs(stride);
  // A negative stride walks from the highest row down to buffer: the same rows either way.
  uint8_t* row = stride < 0 ? buffer + pitch * (height - 1) : buffer;
  const ptrdiff_t step = stride < 0 ? -pitch : pitch;
  for (int32_t y = 0; y < height; ++y, row += step) {
    // Byte 3 of each 4-byte pixel is the alpha byte.
    for (int32_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
  }
}

}  // namespace lumenote
