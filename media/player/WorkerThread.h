#pragma once
// One worker thread of the player: created suspended, started once, joined by its owner.
//
// Joining from the UI thread keeps serving the UI (ServeUiUntil), because the player's workers
// run work on the UI thread and wait for it. An exception escaping the body ends the thread
// only; it is handed to the owner's error handler (the debug output when there is none).

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumenote {

class TWorkerThread {
 public:
  // Called on the worker with "<name> thread ended: <what>" when an exception ends the body.
  using TErrorHandler = std::function<void(const std::string& message)>;

  TWorkerThread(std::string name, std::function<void()> body, TErrorHandler onError = {});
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
    TErrorHandler onError;
    std::atomic<bool> finished{false};  // set by the worker as its very last step
  };

  static void Report(const TState& state, const std::string& message);

  std::shared_ptr<TState> FState;
  std::thread FThread;
};

}  // namespace lumenote
