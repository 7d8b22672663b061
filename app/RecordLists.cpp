#include "app/RecordLists.h"

#include "media/probe/AVProbe.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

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
  probe.SetActive(false);
  return duration;
}

TDurationLoader::~TDurationLoader() {
  *FAlive = false;
  CancelAndJoin();
}

void TDurationLoader::CancelAndJoin() {
  if (FCurrent) FCurrent->cancelled = true;
  // The worker never waits for the UI thread, so a plain join cannot hold it up for long: it
  // ends after the file it is probing.
  if (FWorker.joinable()) FWorker.join();
}

void TDurationLoader::Load(std::vector<std::string> files, TLoadedEvent loaded) {
  CancelAndJoin();
  auto load = std::make_shared<TLoad>();
  load->files = std::move(files);
  FCurrent = load;
  FWorker = std::thread([load, loaded = std::move(loaded), alive = FAlive] {
    try {
      TAVProbe probe;
      for (const std::string& file : load->files) {
        if (load->cancelled) return;
        load->durations.push_back(ProbeDuration(probe, file));
      }
    } catch (const std::exception& error) {  // no probe at all: every length stays unknown
      OutputDebugLine(std::string("probe: ") + error.what());
    }
    load->durations.resize(load->files.size(), std::numeric_limits<float>::quiet_NaN());
    PostToUiThread([load, loaded, alive] {
      if (!*alive || load->cancelled) return;
      load->finished = true;
      loaded(std::move(load->durations));
    });
  });
}

}  // namespace lumenote
