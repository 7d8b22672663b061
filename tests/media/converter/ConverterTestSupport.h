#pragma once
// Helpers of the converter suites: waiting while serving the UI, and what the events recorded.

#include "media/converter/AVConverter.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote::test {

// Serves the UI thread (the converter's events run there) until done() or the timeout.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return ServeUiUntil(done, timeout);
}

// Binds every event of a converter and records what arrived and on which thread.
struct TEventLog {
  std::mutex Lock;
  std::vector<std::string> Errors;         // errorMsg
  std::vector<std::string> ErrorLogs;      // lastestErrorLog
  std::vector<std::string> ErrorLevelLines;  // OnLog lines at error level or worse
  std::vector<int32_t> TaskIndexes;
  std::vector<std::string> Sequence;      // "error", "complete", "task <i>" in arrival order
  std::atomic<int> Completes{0};
  std::atomic<int> UiEventsOffUi{0};       // UI-thread events that came elsewhere
  std::atomic<int> WorkerEventsOnUi{0};    // worker events that came on the UI thread
  std::atomic<bool> Finished{false};       // OnComplete or the last OnTaskComplete arrived

  void Bind(TAVConverter& converter, int taskCount = 0) {
    converter.OnError = [this](TObject*, const std::string& message, const std::string& log, bool&) {
      if (!IsUiThread()) ++UiEventsOffUi;
      std::lock_guard lock(Lock);
      Errors.push_back(message);
      ErrorLogs.push_back(log);
      Sequence.push_back("error");
    };
    converter.OnLog = [this](TObject*, int32_t level, const std::string& line) {
      if (!IsUiThread()) ++UiEventsOffUi;
      std::lock_guard lock(Lock);
      if (level <= 16) ErrorLevelLines.push_back(line);
    };
    converter.OnComplete = [this, taskCount](TObject*) {
      if (IsUiThread()) ++WorkerEventsOnUi;
      ++Completes;
      {
        std::lock_guard lock(Lock);
        Sequence.push_back("complete");
      }
      if (taskCount == 0) Finished = true;
    };
    converter.OnTaskComplete = [this, taskCount](TObject*, int32_t index) {
      if (IsUiThread()) ++WorkerEventsOnUi;
      std::lock_guard lock(Lock);
      TaskIndexes.push_back(index);
      Sequence.push_back("task " + std::to_string(index));
      if (index + 1 == taskCount) Finished = true;
    };
  }
};

// Waits until the events say the run ended and the state is back at csNone.
inline void WaitForRunEnd(TAVConverter& converter, TEventLog& events,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  ASSERT_TRUE(WaitFor([&] { return events.Finished.load() && converter.State() == csNone; },
                      timeout))
      << "the run did not end; state " << converter.State();
}

}  // namespace lumenote::test
