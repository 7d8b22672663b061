#pragma once
// TClock: a time that runs on from where it was last set, at a given speed, and counts as valid
// only while the serial of the data that set it matches the serial it watches (a packet queue's,
// or its own). Seconds throughout; NaN is an unknown time.
//
// Thread safety: the audio callback, the refresh thread and the UI thread read and set clocks;
// each clock takes its own small lock so that a reader never sees half an update.

#include <atomic>
#include <mutex>

namespace lumenote {

// Two clocks further apart than this (seconds) have lost each other: the follower jumps to the
// master instead of being corrected, and a picture or a sample is not held back against it.
inline constexpr double kNoSyncThreshold = 10.0;

// Seconds of FFmpeg's monotonic clock.
double NowSeconds();

struct TClock {
  double pts = 0;
  double pts_drift = 0;
  double last_updated = 0;
  double speed = 1;
  int serial = -1;
  bool paused = false;
  const std::atomic<int>* queue_serial = nullptr;  // null: the clock watches its own serial
  mutable std::mutex lock;  // guards every field above
};

double ClockGet(const TClock& c);
void ClockSetAt(TClock& c, double pts, int serial, double t);
void ClockSet(TClock& c, double pts, int serial);
void ClockSetSpeed(TClock& c, double s);
void ClockInit(TClock& c, const std::atomic<int>* queue_serial);
// Lets c follow slave when c is unknown or more than 10 seconds apart from it.
void ClockFollow(TClock& c, const TClock& slave);

// Small accessors for fields read elsewhere.
int ClockSerial(const TClock& c);
double ClockPts(const TClock& c);
double ClockLastUpdated(const TClock& c);
double ClockSpeed(const TClock& c);
void ClockSetPaused(TClock& c, bool paused);

}  // namespace lumenote
