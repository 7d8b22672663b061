// TAVPlayer: handing pictures, text subtitles and the cover image to the bound views.
#include "media/player/AVPlayer.h"

#include "media/player/FrameCopy.h"
#include "platform/DateTime.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace lumenote {
namespace {

// The pause after each cover delivery: with the 20 ms refresh period about eight a second.
constexpr int kCoverPauseMs = 100;

bool IsBlank(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text)
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

std::vector<IAVView*> TAVPlayer::Views() {
  std::lock_guard lock(FMutex);
  return FViewList;
}

void TAVPlayer::RegisterView(IAVView* AView) {
  std::lock_guard lock(FMutex);
  FViewList.push_back(AView);
  const int w = FVideoWidth.load();
  const int h = FVideoHeight.load();
  if (w > 0 && h > 0) AView->SetVideoSize(RoundTo16(w), h);
}

void TAVPlayer::UnRegisterView(IAVView* AView) {
  std::lock_guard lock(FMutex);
  FViewList.erase(std::remove(FViewList.begin(), FViewList.end(), AView), FViewList.end());
}

void TAVPlayer::ShowVideoFrame() {
  TVideoFrame* last = FVideo.FrameQ->peek_last();
  if (FSubtitle.Stream.load() != nullptr && FSubtitle.FrameQ->nb_remaining() > 0) {
    TVideoFrame* sp = FSubtitle.FrameQ->peek();
    if (last->pts >= sp->pts + sp->sub.start_display_time / 1000.0) {
      if (sp->sub.format != 0) {
        RaiseSubtitle(sp->sub);
      } else {
        for (unsigned i = 0; i < sp->sub.num_rects; ++i) BlendSubtitleRect(last, sp->sub.rects[i]);
      }
    }
  }
  FPicture.CurrentVP = last;
  RunForWorker([this] { DeliverFrame(); });
}

void TAVPlayer::RaiseSubtitle(const AVSubtitle& sub) {
  if (!OnSubtitle) return;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sub.rects[i];
    if (IsBlank(rect->text) && IsBlank(rect->ass)) continue;
    OnSubtitle(this, rect->text != nullptr ? rect->text : "", rect->ass != nullptr ? rect->ass : "");
  }
}

// Alpha-blends one palettised subtitle rectangle into the picture, clipped to the picture.
void TAVPlayer::BlendSubtitleRect(TVideoFrame* vp, const AVSubtitleRect* r) {
  AVFrame* picture = vp->bmp;
  if (picture == nullptr || picture->data[0] == nullptr || r->data[0] == nullptr ||
      r->data[1] == nullptr)
    return;
  const int pictureWidth = std::min(vp->width, picture->width);
  const int pictureHeight = std::min(vp->height, picture->height);
  const int w = std::clamp(r->w, 0, std::min(RoundTo16(FVideoWidth.load()), pictureWidth));
  const int h = std::clamp(r->h, 0, std::min(FVideoHeight.load(), pictureHeight));
  const int x = std::clamp(r->x, 0, pictureWidth - w);
  const int y = std::clamp(r->y, 0, pictureHeight - h);
  const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
  for (int row = 0; row < h; ++row) {
    const uint8_t* src = r->data[0] + static_cast<ptrdiff_t>(row) * r->linesize[0];
    uint8_t* dst = picture->data[0] + static_cast<ptrdiff_t>(y + row) * picture->linesize[0] + x * 4;
    for (int col = 0; col < w; ++col, dst += 4) {
      const uint32_t c = palette[src[col]];
      const uint32_t a = c >> 24;
      if (a == 0) continue;
      const uint32_t rgb[3] = {c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff};  // B, G, R
      for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>((dst[k] * (255 - a) + a * rgb[k]) / 255);
    }
  }
}

void TAVPlayer::ShowCoverImage() {
  {
    std::lock_guard lock(FMutex);
    if (FCoverImage.width() == 0 || FCoverImage.height() == 0) return;
  }
  TVideoFrame& slot = FVideo.FrameQ->Slot(0);
  FPicture.CurrentVP = &slot;
  slot.bmp = av_frame_alloc();
  if (slot.bmp == nullptr) return;
  RunForWorker([this, &slot] {
    if (FAbortRequest.load()) return;
    std::lock_guard lock(FMutex);
    if (FCoverImage.isNull()) return;
    // The frame only points at the cover's pixels; it owns no buffer. Its key tells the views
    // that it is the same picture as long as the cover is not replaced.
    slot.bmp->opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(FCoverImage.cacheKey()));
    slot.bmp->data[0] = const_cast<uint8_t*>(FCoverImage.constBits());
    slot.bmp->linesize[0] = static_cast<int>(FCoverImage.bytesPerLine());
    slot.bmp->width = FCoverImage.width();
    slot.bmp->height = FCoverImage.height();
    slot.bmp->format = AV_PIX_FMT_BGRA;
    DeliverFrame();
  });
  av_frame_free(&slot.bmp);
  FPicture.CurrentVP = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(kCoverPauseMs));
}

void TAVPlayer::DeliverFrame() {
  if (FAbortRequest.load()) return;
  TVideoFrame* vp = FPicture.CurrentVP;
  if (vp != nullptr && vp->bmp != nullptr) {
    for (IAVView* view : Views()) {
      if (FAbortRequest.load()) break;
      view->DisplayFrame(vp->bmp);
    }
    if (OnVideoDisplay) OnVideoDisplay(this, vp->bmp);
    av_frame_free(&vp->bmp);
  }
  if (FPicture.FrameNumber == 0) FPicture.FPSTime = Now();
  ++FPicture.FrameNumber;
  const double seconds = std::floor((Now() - FPicture.FPSTime) * 86400.0);
  FPicture.Fps.store(FPicture.FrameNumber / std::max(1.0, seconds));
}

void TAVPlayer::DrawVideo(QImage& Surface, const AVFrame* AFrame) {
  if (!FRGBMode) throw EAVPlayerError("TAVView only support RGB Mode");
  Surface = QImage(AFrame->width, AFrame->height, QImage::Format_ARGB32);
  CopyFrameToImage(AFrame, Surface, FVideoPixFmt.load() == AV_PIX_FMT_BGRA);
}

}  // namespace lumenote
