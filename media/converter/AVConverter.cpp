/*
 * Runs the converter's control side on the UI thread. Each Convert first waits for the previous
 * worker, stores the task source and snapshots the UI-owned lists, options and interval into run
 * fields, then starts one worker on ThreadBody. Stop, Pause and Resume only move the atomic state,
 * which the worker reads. Abort and the destructor also set FAborting, then wait while serving the
 * UI, because the worker may be blocked in a UI-thread handler. Progress is derived from the
 * atomics the worker writes.
 */
#include "media/converter/AVConverter.h"

#include "media/avlib/AVLibrary.h"
#include "platform/UiThread.h"

#include <cmath>

namespace lumenote {
namespace {

// Nearest integer, halves to even (the default rounding mode).
int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

}  // namespace

TAVConverter::TAVConverter() { LoadAVLibraries(); }

TAVConverter::~TAVConverter() {
  FAborting = true;
  Stop();
  WaitForThread();
}

std::string TAVConverter::LastErrorMessage() const {
  std::lock_guard lock(FTextLock);
  return FLastErrorMessage;
}

void TAVConverter::SetLastErrorMessage(const std::string& value) {
  std::lock_guard lock(FTextLock);
  FLastErrorMessage = value;
}

std::string TAVConverter::ErrorMsg() const {
  std::lock_guard lock(FTextLock);
  return FErrorMsg;
}

int32_t TAVConverter::Progress() const {
  const int64_t startTime = FConvertOptions.StartTime();
  const int64_t recordingTime = FConvertOptions.RecordingTime();
  const double duration = FDuration.load();
  const double converted = FConvertedDuration.load();
  // This branch covers a start offset, or a recording limit shorter than the duration. Example:
  // start 0, duration 120 s and limit 60,000,000 µs give span 60,000,000; with 30 s converted,
  // 30×10^8/6×10^7 = 50.
  if (startTime > 0 || duration * 1000000.0 > static_cast<double>(recordingTime)) {
    const int64_t span = std::min(recordingTime, RoundHalfEven(duration * 1000000.0) - startTime);
    if (span == 0) return 0;
    return static_cast<int32_t>(RoundHalfEven(converted * 100000000.0 / static_cast<double>(span)));
  }
  return duration > 0 ? static_cast<int32_t>(RoundHalfEven(converted / duration * 100.0)) : 0;
}

void TAVConverter::Convert(const std::string& CommandLine) {
  // Waiting first keeps the old worker from reading the run fields while they are rewritten.
  WaitForThread();
  FCommandLine = CommandLine;
  FCommandList.Clear();
  StartThread();
}

void TAVConverter::Convert(const TStringList& CommandList) {
  WaitForThread();
  FCommandLine.clear();
  FCommandList.Assign(CommandList);
  StartThread();
}

void TAVConverter::StartThread() {
  FRunInputFiles.Assign(FInputFiles);
  FRunOptions.emplace(FConvertOptions);
  FRunOutputFiles.Assign(FOutputFiles);
  FRunVideoBufferInterval = FVideoBufferInterval;
  FRunWantsLog = static_cast<bool>(OnLog);
  FAborting = false;
  SetState(csRunning);
  FThreadActive = true;
  FThread = std::thread([this] { ThreadBody(); });
}

// The worker may be waiting in a UI-thread call, so the wait keeps serving the UI.
void TAVConverter::WaitForThread() {
  if (!FThread.joinable()) return;
  ServeUiUntil([this] { return !FThreadActive.load(); });
  FThread.join();
}

void TAVConverter::Stop() {
  int32_t state = FState.load();
  // A failed exchange reloads state, so the loop ends once the state is neither Running nor
  // Paused.
  while (state == csRunning || state == csPaused) {
    if (FState.compare_exchange_weak(state, csStopped)) return;
  }
}

void TAVConverter::Abort() {
  FAborting = true;
  Stop();
  WaitForThread();
}

void TAVConverter::Pause() {
  int32_t expected = csRunning;
  FState.compare_exchange_strong(expected, csPaused);
}

void TAVConverter::Resume() {
  int32_t expected = csPaused;
  FState.compare_exchange_strong(expected, csRunning);
}

int32_t TAVConverter::GetLogLevel() { return AVLogLevelToFFmpeg(FLogLevel.load()); }

}  // namespace lumenote
