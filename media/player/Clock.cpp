/*
 * Implements the clock as an anchor (a pts and the time it was set) plus a speed. Every public
 * call takes the clock's lock and then uses unlocked helpers, so ClockSetSpeed can read the clock
 * and re-anchor it in one locked step.
 */
#include "media/player/Clock.h"

#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

void SetAtLocked(TClock& c, double pts, int serial, double t) {
  c.pts = pts;
  c.last_updated = t;
  c.pts_drift = pts - t;
  c.serial = serial;
}

double GetLocked(const TClock& c) {
  if (c.paused) return c.pts;
  if (c.queue_serial != nullptr && c.queue_serial->load() != c.serial) return NAN;
  const double t = NowSeconds();
  // This equals pts + (t - last_updated) * speed: a clock set to 10 at t = 100 with speed 1.5
  // reads 13 at t = 102.
  return c.pts_drift + t - (t - c.last_updated) * (1.0 - c.speed);
}
}  // namespace

double NowSeconds() { return av_gettime_relative() / 1000000.0; }

double ClockGet(const TClock& c) {
  std::lock_guard guard(c.lock);
  return GetLocked(c);
}

void ClockSetAt(TClock& c, double pts, int serial, double t) {
  std::lock_guard guard(c.lock);
  SetAtLocked(c, pts, serial, t);
}

void ClockSet(TClock& c, double pts, int serial) { ClockSetAt(c, pts, serial, NowSeconds()); }

void ClockSetSpeed(TClock& c, double s) {
  std::lock_guard guard(c.lock);
  // Re-anchoring at the current reading first keeps the time already run at the old speed from
  // being rescaled by the new one.
  SetAtLocked(c, GetLocked(c), c.serial, NowSeconds());
  c.speed = s;
}

void ClockInit(TClock& c, const std::atomic<int>* queue_serial) {
  std::lock_guard guard(c.lock);
  c.speed = 1;
  c.paused = false;
  c.queue_serial = queue_serial;
  SetAtLocked(c, NAN, -1, NowSeconds());
}

void ClockFollow(TClock& c, const TClock& slave) {
  const double slaveTime = ClockGet(slave);
  const int slaveSerial = ClockSerial(slave);
  const double own = ClockGet(c);
  // For example, own 5 and slave 20 jump to 20, while own 15 and slave 20 stay, being within the
  // threshold.
  if (!std::isnan(slaveTime) && (std::isnan(own) || std::fabs(own - slaveTime) > kNoSyncThreshold))
    ClockSet(c, slaveTime, slaveSerial);
}

int ClockSerial(const TClock& c) {
  std::lock_guard guard(c.lock);
  return c.serial;
}

double ClockPts(const TClock& c) {
  std::lock_guard guard(c.lock);
  return c.pts;
}

double ClockLastUpdated(const TClock& c) {
  std::lock_guard guard(c.lock);
  return c.last_updated;
}

double ClockSpeed(const TClock& c) {
  std::lock_guard guard(c.lock);
  return c.speed;
}

void ClockSetPaused(TClock& c, bool paused) {
  std::lock_guard guard(c.lock);
  c.paused = paused;
}

}  // namespace lumenote
