/*
 * Measures media durations on worker threads and hands them back on the UI thread. ProbeDuration
 * turns every failure into NaN. Each Load starts one thread that shares a TLoad with it through a
 * shared_ptr, and marks the previous load cancelled. The posted closure checks the shared alive
 * flag and the cancellation before it calls the event.
 */
#include "app/RecordLists.h"

#include "media/probe/AVProbe.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumenote {

float ProbeDuration(TAVProbe& probe, const std::string& fileName) {
  constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();
  float duration = kUnknown;
  try {
    probe.SetFileName(fileName);
    probe.SetActive(true);
    // A container without a duration reports FFmpeg's no-timestamp value, far below zero.
    if (probe.Active() && std::isfinite(probe.Duration()) && probe.Duration() >= 0) {
      duration = static_cast<float>(probe.Duration());
    }
  } catch (const std::exception& error) {
    OutputDebugLine("probe " + fileName + ": " + error.what());
  }
  // Deactivated after both success and failure, so the next file starts from a closed probe.
  probe.SetActive(false);
  return duration;
}

TDurationLoader::~TDurationLoader() {
  *FAlive = false;
  // Every flag is set before the first join, so all workers stop after their current files
  // together rather than one after another.
  for (TWorker& worker : FWorkers) worker.load->cancelled = true;
  for (TWorker& worker : FWorkers) worker.thread.join();
}

bool TDurationLoader::Busy() const {
  return std::any_of(FWorkers.begin(), FWorkers.end(), [](const TWorker& w) { return !w.load->workerDone; });
}

void TDurationLoader::JoinFinishedWorkers() {
  std::erase_if(FWorkers, [](TWorker& worker) {
    if (!worker.load->workerDone) return false;
    worker.thread.join();
    return true;
  });
}

void TDurationLoader::Load(std::vector<std::string> files, TLoadedEvent loaded) {
  // The older worker is not joined here, so Load never waits.
  if (FCurrent) FCurrent->cancelled = true;
  JoinFinishedWorkers();
  auto load = std::make_shared<TLoad>();
  load->files = std::move(files);
  FCurrent = load;
  std::thread thread([load, loaded = std::move(loaded), alive = FAlive] {
    try {
      TAVProbe probe;
      for (const std::string& file : load->files) {
        if (load->cancelled) break;
        load->durations.push_back(ProbeDuration(probe, file));
      }
    } catch (const std::exception& error) {  // no probe at all: every length stays unknown
      OutputDebugLine(std::string("probe: ") + error.what());
    }
    if (!load->cancelled) {
      // Pads unprobed files with NaN: three files and a probe that failed to construct give three
      // NaNs, so the event gets one value per file.
      load->durations.resize(load->files.size(), std::numeric_limits<float>::quiet_NaN());
      PostToUiThread([load, loaded, alive] {
        if (!*alive || load->cancelled) return;
        load->finished = true;
        loaded(std::move(load->durations));
      });
    }
    // Set last, so a join after this flag is seen returns at once.
    load->workerDone = true;
  });
  FWorkers.push_back(TWorker{load, std::move(thread)});
}

}  // namespace lumenote
