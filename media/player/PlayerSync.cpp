// TAVPlayer: the master clock, pause and frame stepping, and the refresh thread that decides
// when the next picture is due.
#include "media/player/AVPlayer.h"

#include <chrono>
#include <cmath>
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

}  // namespace

TMasterSync TAVPlayer::MasterSyncType() const {
  switch (FClockType.load()) {
    case clVideo:
      return FVideo.Stream.load() != nullptr ? TMasterSync::Video : TMasterSync::Audio;
    case clAudio:
      return FAudio.Stream.load() != nullptr ? TMasterSync::Audio : TMasterSync::External;
    default:
      return TMasterSync::External;
  }
}

double TAVPlayer::MasterClock() const {
  switch (MasterSyncType()) {
    case TMasterSync::Audio:
      return ClockGet(audclk);
    case TMasterSync::Video:
      return ClockGet(vidclk);
    case TMasterSync::External:
      break;
  }
  return ClockGet(extclk);
}

bool TAVPlayer::MasterClockCurrent() const {
  switch (MasterSyncType()) {
    case TMasterSync::Audio:
      return FAudio.PacketQ && ClockSerial(audclk) == FAudio.PacketQ->Serial();
    case TMasterSync::Video:
      return FVideo.PacketQ && ClockSerial(vidclk) == FVideo.PacketQ->Serial();
    case TMasterSync::External:
      break;
  }
  return true;
}

void TAVPlayer::TogglePause() {
  std::lock_guard lock(FPauseLock);
  if (FPaused.load()) {
    FPicture.FrameTimer.store(FPicture.FrameTimer.load() + NowSeconds() - ClockLastUpdated(vidclk));
    if (FReader.PauseReturn.load() != AVERROR(ENOSYS)) ClockSetPaused(vidclk, false);
    ClockSet(vidclk, ClockGet(vidclk), ClockSerial(vidclk));
  }
  ClockSet(extclk, ClockGet(extclk), ClockSerial(extclk));
  const bool paused = !FPaused.load();
  FPaused.store(paused);
  ClockSetPaused(audclk, paused);
  ClockSetPaused(vidclk, paused);
  ClockSetPaused(extclk, paused);
  FStepHeld = 0;  // paused or running, every clock now does the same
  FReader.Wake.Wake();  // the read thread pauses or resumes the input
}

void TAVPlayer::Play() {
  std::lock_guard lock(FPauseLock);
  // A step under way (also the one a seek while paused makes) would pause again at its end.
  FStep.store(0);
  if (FPaused.load())
    TogglePause();
  else
    ReleaseStepHolds();
}

void TAVPlayer::Pause() {
  std::lock_guard lock(FPauseLock);
  if (FPaused.load()) return;
  TogglePause();
  FStep.store(0);
}

void TAVPlayer::StepForward() {
  std::lock_guard lock(FPauseLock);
  if (FPaused.load())
    TogglePause();
  else
    ReleaseStepHolds();
  int step = 0;
  if (FVideo.Stream.load() != nullptr) step |= 2;
  if (FAudio.Stream.load() != nullptr) step |= 1;
  FStep.store(step);
}

bool TAVPlayer::StepPartDone(int bit) const {
  const int step = FStep.load();
  return step != 0 && (step & bit) == 0;
}

// One stream delivered its part of a frame step; the last part pauses again. Until then the
// stream that is done stands still: the sound stops after the frame at the target, the picture
// stays, and their clocks (and so the position) stay at the target however long the other
// stream takes to reach it.
void TAVPlayer::FinishStepPart(int bit) {
  std::lock_guard lock(FPauseLock);
  const int step = FStep.load();
  if (step == 0 || (step & bit) == 0 || FPaused.load()) return;
  FStep.store(step & ~bit);
  if ((step & ~bit) == 0)
    TogglePause();
  else
    HoldStepPart(bit);
}

void TAVPlayer::HoldStepPart(int bit) {
  if (FStepHeld == 0) {
    ClockSet(extclk, ClockGet(extclk), ClockSerial(extclk));
    ClockSetPaused(extclk, true);
  }
  FStepHeld |= bit;
  ClockSetPaused(bit == 1 ? audclk : vidclk, true);
}

// Play (or a new step) during a step: the held streams go on from where they stand.
void TAVPlayer::ReleaseStepHolds() {
  if (FStepHeld == 0) return;
  if ((FStepHeld & 2) != 0) {
    FPicture.FrameTimer.store(FPicture.FrameTimer.load() + NowSeconds() - ClockLastUpdated(vidclk));
    ClockSetPaused(vidclk, false);
    ClockSet(vidclk, ClockGet(vidclk), ClockSerial(vidclk));
  }
  if ((FStepHeld & 1) != 0) ClockSetPaused(audclk, false);
  ClockSetPaused(extclk, false);
  ClockSet(extclk, ClockGet(extclk), ClockSerial(extclk));
  FStepHeld = 0;
}

void TAVPlayer::AdjustExternalClockSpeed() {
  const bool video = FVideo.Stream.load() != nullptr;
  const bool audio = FAudio.Stream.load() != nullptr;
  const int videoPackets = FVideo.PacketQ->NbPackets();
  const int audioPackets = FAudio.PacketQ->NbPackets();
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

double TAVPlayer::FrameDuration(const TVideoFrame* a, const TVideoFrame* b) const {
  if (a->serial != b->serial) return 0;
  const double d = b->pts - a->pts;
  if (std::isnan(d) || d <= 0 || d > FPicture.MaxFrameDuration) return a->duration;
  return d;
}

double TAVPlayer::TargetDelay(double delay) const {
  if (MasterSyncType() == TMasterSync::Video) return delay;
  const double diff = ClockGet(vidclk) - MasterClock();
  const double threshold = std::clamp(delay, kSyncThresholdMin, kSyncThresholdMax);
  if (std::isnan(diff) || std::fabs(diff) >= FPicture.MaxFrameDuration) return delay;
  if (diff <= -threshold) return std::max(0.0, delay + diff);
  if (diff >= threshold && delay > kSyncFrameDupThreshold) return delay + diff;
  if (diff >= threshold) return 2 * delay;
  return delay;
}

void TAVPlayer::UpdateVideoClock(double pts, int serial) {
  ClockSet(vidclk, pts, serial);
  ClockFollow(extclk, vidclk);
}

void TAVPlayer::RefreshThreadExecute() {
  while (!FAbortRequest.load()) {
    if (!FPicture.Refresh.load() && !FPaused.load()) {
      FPicture.Refresh.store(true);
      RefreshVideo();
      FPicture.Refresh.store(false);
    }
    const bool audioOnly = FAudio.Stream.load() != nullptr && FVideo.Stream.load() == nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(audioOnly ? kAudioOnlyRefreshMs : kVideoRefreshMs));
  }
}

void TAVPlayer::RefreshVideo() {
  if (!FPaused.load() && MasterSyncType() == TMasterSync::External && FReader.IsRealTime) AdjustExternalClockSpeed();
  if (FVideo.Stream.load() != nullptr) {
    for (;;) {
      if (FVideo.FrameQ->nb_remaining() == 0) break;
      TVideoFrame* last = FVideo.FrameQ->peek_last();
      TVideoFrame* vp = FVideo.FrameQ->peek();
      if (vp->serial != FVideo.PacketQ->Serial()) {
        DropPicture();
        continue;
      }
      if (last->serial != vp->serial) FPicture.FrameTimer.store(NowSeconds());
      if (FPaused.load()) break;
      if (StepPartDone(2)) return;  // the step's picture is out; the sound is still on its way
      // The picture past the end of the play range stays queued; the last one before it stays up.
      if (PastPlayEnd(vp->pts)) {
        FPicture.AtPlayEnd.store(true);
        break;
      }
      const double delay = TargetDelay(FrameDuration(last, vp));
      const double time = NowSeconds();
      if (time < FPicture.FrameTimer.load() + delay) return;
      FPicture.FrameTimer.store(FPicture.FrameTimer.load() + delay);
      if (delay > 0 && time - FPicture.FrameTimer.load() > kSyncThresholdMax) FPicture.FrameTimer.store(time);
      {
        std::lock_guard lock(FVideo.FrameQ->Mutex());
        if (!std::isnan(vp->pts)) UpdateVideoClock(vp->pts, vp->serial);
      }
      if (FVideo.FrameQ->nb_remaining() > 1) {
        TVideoFrame* next = FVideo.FrameQ->peek_next();
        if ((FStep.load() & 2) == 0 && FFrameDrop.load() &&
            time > FPicture.FrameTimer.load() + FrameDuration(vp, next)) {
          DropPicture();
          continue;
        }
      }
      if (FSubtitle.Stream.load() != nullptr) DropExpiredSubtitles();
      FVideo.FrameQ->next();
      FPicture.AtPlayEnd.store(false);
      FinishStepPart(2);
      break;
    }
    if (FVideo.FrameQ->rindex_shown() != 0) ShowVideoFrame();
  } else if (FAudio.Stream.load() != nullptr) {
    ShowCoverImage();
  }
}

// A picture passed over is never delivered, not even as the last one when nothing follows.
void TAVPlayer::DropPicture() {
  av_frame_free(&FVideo.FrameQ->peek()->bmp);
  FVideo.FrameQ->next();
}

void TAVPlayer::DropExpiredSubtitles() {
  while (FSubtitle.FrameQ->nb_remaining() > 0) {
    TVideoFrame* sp = FSubtitle.FrameQ->peek();
    TVideoFrame* sp2 = FSubtitle.FrameQ->nb_remaining() > 1 ? FSubtitle.FrameQ->peek_next() : nullptr;
    const double videoPts = ClockPts(vidclk);
    const bool expired =
        sp->serial != FSubtitle.PacketQ->Serial() ||
        videoPts > sp->pts + sp->sub.end_display_time / 1000.0 ||
        (sp2 != nullptr && videoPts > sp2->pts + sp2->sub.start_display_time / 1000.0);
    if (!expired) break;
    FSubtitle.FrameQ->next();
  }
}

}  // namespace lumenote
