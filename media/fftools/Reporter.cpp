/*
 * Keeps a copy of the caller's callback record and makes every call to it through this class.
 * StopRequested polls GetStateProc and keeps polling every 10 ms while the answer is pause; once
 * stop is seen it is kept in stop_, and every later check returns true without polling. Progress
 * is thinned so the caller hears at most about twice a second of wall time, or once per half
 * second of converted media. Complete calls CompleteProc at most once, however often it is called.
 */
#include "media/fftools/Reporter.h"

#include <thread>

namespace lumenote::fftools {

namespace {
// How often a paused run looks at the state again.
constexpr auto kPausePoll = std::chrono::milliseconds(10);
// Progress goes out when this much media was converted or this much time went by.
constexpr double kProgressStepSeconds = 0.5;
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
}  // namespace

Reporter::Reporter(const TConvertCallbacks* callbacks, int32_t video_frame_interval)
    : video_frame_interval_(video_frame_interval > 1 ? video_frame_interval : 1) {
  // A null record leaves every callback pointer null, so each check below that tests a pointer
  // skips its call.
  if (callbacks) callbacks_ = *callbacks;
}

int Reporter::PollAction() {
  if (!callbacks_.GetStateProc) return FFTOOLS_ACTION_NONE;
  // If GetStateProc does not write the action, it reads as NONE and the run goes on.
  int32_t action = FFTOOLS_ACTION_NONE;
  callbacks_.GetStateProc(callbacks_.Converter, &action);
  return action;
}

bool Reporter::StopRequested() {
  // Each pass polls once. A pause answer sleeps and polls again, and any other answer ends the
  // loop. After a stop, no further polling happens.
  while (!stop_) {
    int action = PollAction();
    if (action == FFTOOLS_ACTION_STOP) stop_ = true;
    if (action != FFTOOLS_ACTION_PAUSE) break;
    std::this_thread::sleep_for(kPausePoll);
  }
  return stop_;
}

bool Reporter::StopRequestedNoWait() {
  // Never sleeps, so an input read is never held up by a pause; pause reads as not stopped here.
  if (!stop_ && PollAction() == FFTOOLS_ACTION_STOP) stop_ = true;
  return stop_;
}

void Reporter::Progress(double converted, double total, bool force) {
  if (!callbacks_.ProgressProc) return;
  auto now = std::chrono::steady_clock::now();
  // A call is dropped only when both limits are unmet. With last_reported_ at 3.0, a call at 3.2
  // within 500 ms is dropped, but one at 3.5, or any call 500 ms later, goes out. last_reported_
  // starts at -1, so a first call at 0 always passes.
  if (!force && converted - last_reported_ < kProgressStepSeconds &&
      now - last_report_time_ < kProgressInterval)
    return;
  last_reported_ = converted;
  last_report_time_ = now;
  callbacks_.ProgressProc(callbacks_.Converter, converted, total);
}

bool Reporter::VideoFrame(AVFrame* bgra, double time_stamp) {
  int32_t modified = 0;
  callbacks_.VideoFrameProc(callbacks_.Converter, bgra, time_stamp, &modified);
  // The flag starts at 0, so a callback that does not set it counts as unchanged; only exactly 1
  // counts as changed.
  return modified == 1;
}

void Reporter::AudioFrame(AVFrame* packed) {
  callbacks_.AudioFrameProc(callbacks_.Converter, packed);
}

void Reporter::Error() {
  if (callbacks_.ErrorProc) callbacks_.ErrorProc(callbacks_.Converter);
}

void Reporter::Complete() {
  // The flag is set before the call, so repeated calls never reach CompleteProc twice.
  if (completed_) return;
  completed_ = true;
  if (callbacks_.CompleteProc) callbacks_.CompleteProc(callbacks_.Converter);
}

}  // namespace lumenote::fftools
