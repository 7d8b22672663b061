/*
 * Keeps the process-wide FFmpeg set-up behind one mutex. LoadAVLibraries marks the libraries bound
 * and runs Setup only while GSetupDone is false. UnloadAVLibraries undoes the network set-up and
 * clears the flag, so the next load runs Setup again and GSetupCount grows. The fftools flag is
 * set by either load and cleared by either unload.
 */
#include "media/avlib/AVLibrary.h"

#include "media/avlib/AVLog.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cfenv>
#include <mutex>

namespace lumenote {
namespace {

// A function-local static, so the mutex exists before any caller, whatever the order of static
// initialisation.
std::mutex& BindingLock() {
  static std::mutex lock;
  return lock;
}

// All guarded by BindingLock().
bool GAVBound = false;
bool GFFToolsBound = false;
bool GSetupDone = false;
int GSetupCount = 0;

// Unit start: mask every floating-point exception and create the logger registry.
const bool GUnitStarted = [] {
  // Runs during static initialisation of this unit, before any load call.
  fedisableexcept(FE_ALL_EXCEPT);
  AVLoggers();
  return true;
}();

void Setup() {
  av_log_set_flags(AV_LOG_SKIP_REPEATED);
  av_log_set_callback(AVLogCallback);
  avformat_network_init();
  avdevice_register_all();
  // The media library extras (own protocols and formats) are not built: nothing to register.
  GSetupDone = true;
  ++GSetupCount;
}

}  // namespace

void LoadFFToolsLibrary() {
  std::lock_guard lock(BindingLock());
  GFFToolsBound = true;
}

void LoadAVLibraries() {
  (void)GUnitStarted;
  std::lock_guard lock(BindingLock());
  GAVBound = true;
  GFFToolsBound = true;
  // Example: Load, Load, Unload, Load makes AVSetupCount 2.
  if (!GSetupDone) Setup();
}

void UnloadFFToolsLibrary() {
  std::lock_guard lock(BindingLock());
  GFFToolsBound = false;
}

void UnloadAVLibraries() {
  std::lock_guard lock(BindingLock());
  // The network deinit and the callback reset run only when a set-up happened. The log callback
  // goes back to FFmpeg's default one.
  if (GAVBound) {
    if (GSetupDone) {
      avformat_network_deinit();
      av_log_set_callback(av_log_default_callback);
    }
    GAVBound = false;
  }
  GFFToolsBound = false;
  // Cleared even when nothing was bound, so repeated calls leave the same state.
  GSetupDone = false;
}

bool AVLibrariesLoaded() {
  std::lock_guard lock(BindingLock());
  return GAVBound && GSetupDone;
}

bool FFToolsLibraryLoaded() {
  std::lock_guard lock(BindingLock());
  return GFFToolsBound;
}

int AVSetupCount() {
  std::lock_guard lock(BindingLock());
  return GSetupCount;
}

}  // namespace lumenote
