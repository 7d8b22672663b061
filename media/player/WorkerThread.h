#pragma once
// One worker thread of the player: created suspended, started once, joined by its owner.
//
// Joining from the UI thread keeps serving the UI (ServeUiUntil), because the player's workers
// run work on the UI thread and wait for it. An exception escaping the body is written to the
// debug output and ends the thread only.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace lumenote {

class TWorkerThread {
 public:
  TWorkerThread(std::string name, std::function<void()> body);
  // Joins a started thread (see WaitFor); a thread never started is simply dropped.
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  void Start();
  bool Started() const { return FThread.joinable(); }
  bool Finished() const { return FFinished.load(); }
  // Waits for the body to return and joins the thread. Nothing when not started.
  void WaitFor();

 private:
  std::string FName;
  std::function<void()> FBody;
  std::atomic<bool> FFinished{false};  // set by the worker as its very last step
  std::thread FThread;
};

}  // namespace lumenote
