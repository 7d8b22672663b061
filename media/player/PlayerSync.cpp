// TAVPlayer: the master clock, pause and frame stepping.
#include "media/player/AVPlayer.h"

#include <cmath>

namespace lumenote {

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
    FPicture.ResumeFrameTimer(ClockLastUpdated(vidclk));
    if (FReader.PauseReturn() != AVERROR(ENOSYS)) ClockSetPaused(vidclk, false);
    ClockSet(vidclk, ClockGet(vidclk), ClockSerial(vidclk));
  }
  ClockSet(extclk, ClockGet(extclk), ClockSerial(extclk));
  const bool paused = !FPaused.load();
  FPaused.store(paused);
  ClockSetPaused(audclk, paused);
  ClockSetPaused(vidclk, paused);
  ClockSetPaused(extclk, paused);
  FStepHeld = 0;  // paused or running, every clock now does the same
  FReader.Wake();  // the read thread pauses or resumes the input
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
    FPicture.ResumeFrameTimer(ClockLastUpdated(vidclk));
    ClockSetPaused(vidclk, false);
    ClockSet(vidclk, ClockGet(vidclk), ClockSerial(vidclk));
  }
  if ((FStepHeld & 1) != 0) ClockSetPaused(audclk, false);
  ClockSetPaused(extclk, false);
  ClockSet(extclk, ClockGet(extclk), ClockSerial(extclk));
  FStepHeld = 0;
}

}  // namespace lumenote
