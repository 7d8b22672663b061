#pragma once
// TRecordingRepair: finishes the recordings that an earlier run could not finish (the process was
// killed while it recorded). Each recording row never marked finished whose file lies in the
// recordings folder has its WAV header completed from the file's length; a file that then holds
// audio has its row marked finished, so the recording is listed. A file with no audio, a missing
// file and a file that is not a WAV file keep their rows unfinished; a file that is not a WAV
// file, or lies outside the folder, is never written.
//
// Threads: Start, Busy, the destructor and the repaired event belong to the UI thread, and so do
// the catalogue statements. The files are repaired on a worker that only posts its result to the
// UI thread and never waits for it (a header write each, but there may be many files).
//
// Shutdown: the destructor stops the worker after the file it is on and joins it; a result
// posted before that is dropped.

#include "speech/WaveRepair.h"
#include "store/DataModule.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {

class TRecordingRepair {
 public:
  // The number of rows marked finished.
  using TRepairedEvent = std::function<void(int finished)>;

  TRecordingRepair() = default;
  ~TRecordingRepair();
  TRecordingRepair(const TRecordingRepair&) = delete;
  TRecordingRepair& operator=(const TRecordingRepair&) = delete;

  // Reads the unfinished rows now (raises what the catalogue raises) and repairs their files in
  // folder off the UI thread; then, on the UI thread, marks the rows with audio finished and runs
  // repaired. Once per object.
  void Start(const std::string& folder, TRepairedEvent repaired);
  // True from Start until the repaired event has run.
  bool Busy() const { return FJob && !FJob->done; }

 private:
  struct TJob {
    std::vector<TUnfinishedRecording> rows;
    std::vector<TWaveRepair> results;  // the worker's until it posts
    std::atomic<bool> cancelled{false};
    bool done = false;  // UI thread only
  };
  static void FinishRows(TJob& job, const TRepairedEvent& repaired);

  std::shared_ptr<TJob> FJob;
  std::thread FWorker;
};

// True when file (a path as the recorder wrote it) names a file directly in folder.
bool IsInFolder(const std::string& file, const std::string& folder);

}  // namespace lumenote
