#include "media/player/FrameCopy.h"

#include "media/avlib/AVBitmap.h"
#include "media/player/PlayerTypes.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumenote {

void CopyFrameToImage(const AVFrame* frame, QImage& image, bool opaqueAlpha) {
  if (image.isNull() || frame == nullptr || frame->data[0] == nullptr) return;
  const int width = RoundTo16(frame->width);
  const int pitch = static_cast<int>(image.bytesPerLine());
  uchar* bits = image.bits();
  const int rows = std::min(frame->height, image.height());
  int copiedWidth;
  if (pitch == frame->linesize[0] && image.width() == width && rows == frame->height) {
    std::memcpy(bits, frame->data[0], static_cast<size_t>(width) * rows * 4);
    copiedWidth = width;
  } else {
    copiedWidth = std::min({frame->linesize[0] / 4, width, image.width()});
    for (int y = 0; y < rows; ++y)
      std::memcpy(bits + static_cast<ptrdiff_t>(y) * pitch,
                  frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                  static_cast<size_t>(copiedWidth) * 4);
  }
  if (opaqueAlpha) SetOpaqueAlpha(bits, copiedWidth, rows, pitch);
}

}  // namespace lumenote
