#pragma once
// The callback record of a run, behind small calls that keep its rules in one place: the state
// is polled, pause holds, stop is remembered, progress is thinned, CompleteProc comes once.
#include "media/fftools/fftools.h"

#include <chrono>

namespace lumenote::fftools {

// Used only on the thread that runs ffmpeg_main (the input interrupt callback runs there too),
// so its fields need no lock.
class Reporter {
 public:
  // VideoFrameProc gets every video_frame_interval-th frame (every frame for 1 or less).
  explicit Reporter(const TConvertCallbacks* callbacks, int32_t video_frame_interval = 1);

  // Polls GetStateProc. Holds while the caller pauses (action 2). Returns true when the caller
  // asked the run to stop, now or earlier.
  bool StopRequested();
  // The interrupt check of blocking input I/O: polls without holding.
  bool StopRequestedNoWait();

  void Progress(double converted_seconds, double total_seconds, bool force = false);

  bool WantsVideoFrames() const { return callbacks_.VideoFrameProc != nullptr; }
  // Counts one frame of the reported video stream; true when VideoFrameProc gets it.
  bool VideoFrameDue() { return ++video_frames_ % video_frame_interval_ == 0; }
  bool WantsAudioFrames() const { return callbacks_.AudioFrameProc != nullptr; }
  // Returns true when the callback changed the pixels.
  bool VideoFrame(AVFrame* bgra, double time_stamp);
  void AudioFrame(AVFrame* packed);

  void Error();
  void Complete();

 private:
  int PollAction();

  TConvertCallbacks callbacks_{};
  bool stop_ = false;
  bool completed_ = false;
  int64_t video_frame_interval_ = 1;
  int64_t video_frames_ = 0;
  double last_reported_ = -1;
  std::chrono::steady_clock::time_point last_report_time_{};
};

}  // namespace lumenote::fftools
