#pragma once
// Measures the recordings' and clips' durations with the media probe, off the UI thread: opening
// a clip decodes a picture, which for a list of clips would hold the window for too long.
//
// Threads: Load, Loading, Busy and the destructor belong to the UI thread. Each load runs on
// its own worker thread that only probes files and then posts its result to the UI thread (it
// never waits for the UI thread). A newer Load cancels the one before it without waiting for it:
// the old worker's result is dropped, and the worker, which ends after the file it is probing,
// is joined by a later Load once it has finished. A worker uses only what its load shares with
// it, never the loader itself.
//
// Shutdown: the destructor cancels every load and joins every worker (each stops after the file
// it is probing); a result posted before that is dropped, since it checks a flag the destructor
// clears.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {

class TAVProbe;

// The duration in seconds of a media file, NaN when the probe cannot open the file or the file
// gives no duration. One probe serves many files.
float ProbeDuration(TAVProbe& probe, const std::string& fileName);

class TDurationLoader {
 public:
  using TLoadedEvent = std::function<void(std::vector<float> durations)>;

  TDurationLoader() = default;
  ~TDurationLoader();
  TDurationLoader(const TDurationLoader&) = delete;
  TDurationLoader& operator=(const TDurationLoader&) = delete;

  // Probes files in order on a worker; then, on the UI thread, calls loaded with one duration per
  // file. Cancels a load still running.
  void Load(std::vector<std::string> files, TLoadedEvent loaded);
  // True from Load until its loaded event has run (or it was cancelled).
  bool Loading() const { return FCurrent && !FCurrent->finished; }
  // True while a worker, current or cancelled, has not finished.
  bool Busy() const;

 private:
  struct TLoad {
    std::vector<std::string> files;
    std::vector<float> durations;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> workerDone{false};  // the worker's last act: joining it is immediate
    bool finished = false;                 // UI thread only
  };
  struct TWorker {
    std::shared_ptr<TLoad> load;
    std::thread thread;
  };
  void JoinFinishedWorkers();

  std::shared_ptr<TLoad> FCurrent;
  std::vector<TWorker> FWorkers;  // the current load's worker last; UI thread only
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);  // UI thread only
};

}  // namespace lumenote
