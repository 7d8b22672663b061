// TPlayerPictureRefresh: the refresh thread that decides when the next picture is due, and the
// delivery of pictures, blended subtitles and the cover image to the UI thread.
#include "media/player/PlayerPictureRefresh.h"

#include "media/player/PlayerParts.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace lumenote {
namespace {

// Below this a picture that is late is shown at once; above it, it is held longer.
constexpr double kSyncThresholdMin = 0.04;
constexpr double kSyncThresholdMax = 0.1;
// A picture shown more than this after it was due resets the frame timer.
constexpr double kSyncFrameDupThreshold = 0.1;
constexpr double kExternalSpeedMin = 0.900;
constexpr double kExternalSpeedMax = 1.010;
constexpr double kExternalSpeedStep = 0.001;
constexpr int kExternalMinFrames = 2;
constexpr int kExternalMaxFrames = 10;
constexpr int kAudioOnlyRefreshMs = 20;
constexpr int kVideoRefreshMs = 5;
// The pause after each cover delivery: with the 20 ms refresh period about eight a second.
constexpr int kCoverPauseMs = 100;

}  // namespace

void TPlayerPictureRefresh::ResumeFrameTimer(double lastUpdated) {
  FFrameTimer.store(FFrameTimer.load() + NowSeconds() - lastUpdated);
}

void TPlayerPictureRefresh::ResetCounters() {
  FFps.store(0);
  FFrameNumber = 0;
}

void TPlayerPictureRefresh::AdjustExternalClockSpeed() {
  TStreamSlot& videoSlot = FHost.VideoSlot();
  TStreamSlot& audioSlot = FHost.AudioSlot();
  const bool video = videoSlot.Stream.load() != nullptr;
  const bool audio = audioSlot.Stream.load() != nullptr;
  const int videoPackets = videoSlot.PacketQ->NbPackets();
  const int audioPackets = audioSlot.PacketQ->NbPackets();
  TClock& extclk = FHost.ExternalClock();
  double speed = ClockSpeed(extclk);
  if ((video && videoPackets <= kExternalMinFrames) || (audio && audioPackets <= kExternalMinFrames)) {
    speed = std::max(kExternalSpeedMin, speed - kExternalSpeedStep);
  } else if ((video && videoPackets > kExternalMaxFrames) ||
             (audio && audioPackets > kExternalMaxFrames)) {
    speed = std::min(kExternalSpeedMax, speed + kExternalSpeedStep);
  } else if (speed != 1.0) {
    speed += kExternalSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed);
  }
  ClockSetSpeed(extclk, speed);
}

double TPlayerPictureRefresh::FrameDuration(const TVideoFrame* a, const TVideoFrame* b) const {
  if (a->serial != b->serial) return 0;
  const double d = b->pts - a->pts;
  if (std::isnan(d) || d <= 0 || d > FMaxFrameDuration) return a->duration;
  return d;
}

double TPlayerPictureRefresh::TargetDelay(double delay) const {
  if (FHost.VideoIsMaster()) return delay;
  const double diff = ClockGet(FHost.VideoClock()) - FHost.MasterClock();
  const double threshold = std::clamp(delay, kSyncThresholdMin, kSyncThresholdMax);
  if (std::isnan(diff) || std::fabs(diff) >= FMaxFrameDuration) return delay;
  if (diff <= -threshold) return std::max(0.0, delay + diff);
  if (diff >= threshold && delay > kSyncFrameDupThreshold) return delay + diff;
  if (diff >= threshold) return 2 * delay;
  return delay;
}

void TPlayerPictureRefresh::UpdateVideoClock(double pts, int serial) {
  ClockSet(FHost.VideoClock(), pts, serial);
  ClockFollow(FHost.ExternalClock(), FHost.VideoClock());
}

bool TPlayerPictureRefresh::AtPlayEnd() const {
  const TStreamSlot& video = FHost.VideoSlot();
  return FAtPlayEnd.load() && video.PacketQ && FHeldSerial.load() == video.PacketQ->Serial();
}

void TPlayerPictureRefresh::ThreadExecute() {
  while (!FHost.Aborting()) {
    if (!FHost.OutputPaused()) RefreshVideo();
    const bool audioOnly = FHost.AudioSlot().Stream.load() != nullptr && FHost.VideoSlot().Stream.load() == nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(audioOnly ? kAudioOnlyRefreshMs : kVideoRefreshMs));
  }
}

void TPlayerPictureRefresh::RefreshVideo() {
  if (!FHost.OutputPaused() && FHost.ExternalIsMaster() && FHost.RealtimeInput()) AdjustExternalClockSpeed();
  TStreamSlot& video = FHost.VideoSlot();
  if (video.Stream.load() != nullptr) {
    for (;;) {
      // A seek left what was held at the end: the hold ends with the pictures it held back.
      if (video.FrameQ->nb_remaining() == 0) {
        FAtPlayEnd.store(false);
        break;
      }
      TVideoFrame* last = video.FrameQ->peek_last();
      TVideoFrame* vp = video.FrameQ->peek();
      if (vp->serial != video.PacketQ->Serial()) {
        FAtPlayEnd.store(false);
        DropPicture();
        continue;
      }
      if (last->serial != vp->serial) FFrameTimer.store(NowSeconds());
      if (FHost.OutputPaused()) break;
      if (FHost.VideoStepDone()) return;  // the step's picture is out; the sound is still on its way
      // The picture past the end of the play range stays queued; the last one before it stays
      // up, shown already, so nothing is delivered again.
      if (FHost.PastPlayEnd(vp->pts)) {
        FHeldSerial.store(vp->serial);
        FAtPlayEnd.store(true);
        return;
      }
      const double delay = TargetDelay(FrameDuration(last, vp));
      const double time = NowSeconds();
      if (time < FFrameTimer.load() + delay) return;
      FFrameTimer.store(FFrameTimer.load() + delay);
      if (delay > 0 && time - FFrameTimer.load() > kSyncThresholdMax) FFrameTimer.store(time);
      {
        std::lock_guard lock(video.FrameQ->Mutex());
        if (!std::isnan(vp->pts)) UpdateVideoClock(vp->pts, vp->serial);
      }
      if (video.FrameQ->nb_remaining() > 1) {
        TVideoFrame* next = video.FrameQ->peek_next();
        if (!FHost.VideoStepping() && FHost.DropLatePictures() &&
            time > FFrameTimer.load() + FrameDuration(vp, next)) {
          DropPicture();
          continue;
        }
      }
      if (FHost.SubtitleSlot().Stream.load() != nullptr) DropExpiredSubtitles();
      video.FrameQ->next();
      FAtPlayEnd.store(false);
      FHost.VideoStepReached();
      break;
    }
    if (video.FrameQ->rindex_shown() != 0) ShowVideoFrame();
  } else if (FHost.AudioSlot().Stream.load() != nullptr) {
    ShowCoverImage();
  }
}

// A picture passed over is never delivered, not even as the last one when nothing follows.
void TPlayerPictureRefresh::DropPicture() {
  TFrameQueue& pictures = *FHost.VideoSlot().FrameQ;
  av_frame_free(&pictures.peek()->bmp);
  pictures.next();
}

void TPlayerPictureRefresh::DropExpiredSubtitles() {
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  while (subtitle.FrameQ->nb_remaining() > 0) {
    TVideoFrame* sp = subtitle.FrameQ->peek();
    TVideoFrame* sp2 = subtitle.FrameQ->nb_remaining() > 1 ? subtitle.FrameQ->peek_next() : nullptr;
    const double videoPts = ClockPts(FHost.VideoClock());
    const bool expired =
        sp->serial != subtitle.PacketQ->Serial() ||
        videoPts > sp->pts + sp->sub.end_display_time / 1000.0 ||
        (sp2 != nullptr && videoPts > sp2->pts + sp2->sub.start_display_time / 1000.0);
    if (!expired) break;
    subtitle.FrameQ->next();
  }
}

void TPlayerPictureRefresh::ShowVideoFrame() {
  TVideoFrame* last = FHost.VideoSlot().FrameQ->peek_last();
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  if (subtitle.Stream.load() != nullptr && subtitle.FrameQ->nb_remaining() > 0) {
    TVideoFrame* sp = subtitle.FrameQ->peek();
    if (last->pts >= sp->pts + sp->sub.start_display_time / 1000.0) {
      if (sp->sub.format != 0) {
        FHost.ShowSubtitle(sp->sub);
      } else {
        for (unsigned i = 0; i < sp->sub.num_rects; ++i) BlendSubtitleRect(last, sp->sub.rects[i]);
      }
    }
  }
  FCurrentVP = last;
  FHost.RunOnUi([this] { DeliverFrame(); });
}

// Alpha-blends one palettised subtitle rectangle into the picture, clipped to the picture.
void TPlayerPictureRefresh::BlendSubtitleRect(TVideoFrame* vp, const AVSubtitleRect* r) {
  AVFrame* picture = vp->bmp;
  if (picture == nullptr || picture->data[0] == nullptr || r->data[0] == nullptr ||
      r->data[1] == nullptr)
    return;
  int videoWidth = 0, videoHeight = 0;
  FHost.PictureSize(videoWidth, videoHeight);
  const int pictureWidth = std::min(vp->width, picture->width);
  const int pictureHeight = std::min(vp->height, picture->height);
  const int w = std::clamp(r->w, 0, std::min(RoundTo16(videoWidth), pictureWidth));
  const int h = std::clamp(r->h, 0, std::min(videoHeight, pictureHeight));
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

void TPlayerPictureRefresh::ShowCoverImage() {
  bool empty = true;
  FHost.WithCover([&](const QImage& cover) { empty = cover.width() == 0 || cover.height() == 0; });
  if (empty) return;
  TVideoFrame& slot = FHost.VideoSlot().FrameQ->Slot(0);
  FCurrentVP = &slot;
  slot.bmp = av_frame_alloc();
  if (slot.bmp == nullptr) return;
  FHost.RunOnUi([this, &slot] {
    if (FHost.Aborting()) return;
    FHost.WithCover([&](const QImage& cover) {
      if (cover.isNull()) return;
      // The frame only points at the cover's pixels; it owns no buffer. Its key tells the views
      // that it is the same picture as long as the cover is not replaced.
      slot.bmp->opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(cover.cacheKey()));
      slot.bmp->data[0] = const_cast<uint8_t*>(cover.constBits());
      slot.bmp->linesize[0] = static_cast<int>(cover.bytesPerLine());
      slot.bmp->width = cover.width();
      slot.bmp->height = cover.height();
      slot.bmp->format = AV_PIX_FMT_BGRA;
      DeliverFrame();
    });
  });
  av_frame_free(&slot.bmp);
  FCurrentVP = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(kCoverPauseMs));
}

void TPlayerPictureRefresh::DeliverFrame() {
  if (FHost.Aborting()) return;
  TVideoFrame* vp = FCurrentVP;
  if (vp != nullptr && vp->bmp != nullptr) {
    FHost.ShowPicture(vp->bmp);
    av_frame_free(&vp->bmp);
  }
  if (FFrameNumber == 0) FFPSTime = Now();
  ++FFrameNumber;
  const double seconds = std::floor((Now() - FFPSTime) * 86400.0);
  FFps.store(FFrameNumber / std::max(1.0, seconds));
}

}  // namespace lumenote
