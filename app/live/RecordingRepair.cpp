/*
 * Collects the unfinished catalogue rows whose files lie directly in the recordings folder,
 * repairs their WAV files one by one on a worker thread, then posts back to the UI thread, which
 * marks finished the rows whose files hold audio. The job is held by the object, the worker and
 * the posted call alike, so it lives until the last of them ends.
 */
#include "app/live/RecordingRepair.h"

#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <filesystem>
#include <stdexcept>

namespace lumenote {

bool IsInFolder(const std::string& file, const std::string& folder) {
  namespace fs = std::filesystem;
  // Appending "" gives both sides a trailing separator, so folder "rec" and "rec/" compare alike:
  // "rec/x/../a.wav" normalises to "rec/a.wav", whose parent "rec" becomes "rec/".
  const fs::path normal = fs::path(file).lexically_normal();
  // A path ending in a separator names no file, so it is never in the folder.
  if (!normal.has_filename()) return false;
  return (normal.parent_path() / "") == (fs::path(folder) / "").lexically_normal();
}

TRecordingRepair::~TRecordingRepair() {
  // The worker reads cancelled only between files, so the join below waits at most for the file
  // under way.
  if (FJob) FJob->cancelled = true;
  if (FWorker.joinable()) FWorker.join();  // the worker never waits for this thread
}

void TRecordingRepair::Start(const std::string& folder, TRepairedEvent repaired) {
  // FJob is set even when no row qualifies, so any second call throws.
  if (FJob) throw std::logic_error("the recordings are repaired once");
  auto job = std::make_shared<TJob>();
  for (auto& row : dmApp().QueryUnfinishedRecordings()) {
    if (IsInFolder(row.filename, folder)) job->rows.push_back(std::move(row));
  }
  FJob = job;
  // No rows: the job is done at once, no worker starts and repaired is not run.
  if (job->rows.empty()) {
    job->done = true;
    return;
  }
  FWorker = std::thread([job, repaired = std::move(repaired)] {
    for (const TUnfinishedRecording& row : job->rows) {
      if (job->cancelled) return;
      job->results.push_back(RepairWaveFile(row.filename));
    }
    PostToUiThread([job, repaired] {
      // FinishRows is static and uses only the job it holds, so this posted call never touches the
      // recorder object itself.
      if (!job->cancelled) FinishRows(*job, repaired);
    });
  });
}

void TRecordingRepair::FinishRows(TJob& job, const TRepairedEvent& repaired) {
  int finished = 0;
  for (size_t i = 0; i < job.rows.size(); ++i) {
    const TUnfinishedRecording& row = job.rows[i];
    const TWaveRepair& result = job.results[i];
    switch (result.Result) {
      case TWaveRepair::wrFailed:
        OutputDebugLine("unfinished recording: " + result.Error);
        continue;
      case TWaveRepair::wrNotWave:
        OutputDebugLine("unfinished recording left as it is, not a WAV file: " + row.filename);
        continue;
      case TWaveRepair::wrWhole:
      case TWaveRepair::wrRepaired:
        break;
    }
    // Such a row stays unfinished and uncounted.
    if (result.AudioBytes == 0) continue;  // nothing to listen to: stays out of the list
    try {
      if (dmApp().FinishRecording(row.id)) ++finished;
      OutputDebugFormat("unfinished recording completed: %s (%llu bytes of audio)", row.filename.c_str(),
                        static_cast<unsigned long long>(result.AudioBytes));
    } catch (const std::exception& error) {
      // One failing row is logged and the loop goes on with the rest.
      OutputDebugFormat("recording %d could not be marked finished: %s", row.id, error.what());
    }
  }
  // Set before the event so Busy reads false inside it.
  job.done = true;
  if (repaired) repaired(finished);
}

}  // namespace lumenote
