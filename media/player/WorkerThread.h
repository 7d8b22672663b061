#pragma once
// One worker thread of the player: created suspended, started once, joined by its owner.
//
// Joining from the UI thread keeps serving the UI (ServeUiUntil), because the player's workers
// run work on the UI thread and wait for it. An exception escaping the body is written to the
// debug output and ends the thread only.

#include <atomic>
#include <functional>
#include <memory>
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
  bool Finished() const { return FState->finished.load(); }
  // Waits for the body to return and joins the thread. Nothing when not started. Called from
  // the thread itself (its body let go of its own worker object), the thread is handed to a
  // process-wide list and joined once it has finished, at the latest when the process ends.
  void WaitFor();

 private:
  // What the running thread uses: shared with it, so that it outlives this object when the
  // body destroys its own worker.
  struct TState {
    std::string name;
    std::function<void()> body;
    std::atomic<bool> finished{false};  // set by the worker as its very last step
  };

  std::shared_ptr<TState> FState;
  std::thread FThread;
};

}  // namespace lumenote
