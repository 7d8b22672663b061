#pragma once
// TTranslationWorker: one thread that runs the live pipeline's translations one after another,
// so that a translation of a second or more never runs on the UI thread. Tasks reach the UI
// thread only through RunOnUiThread, so they finish before Stop returns.
//
// Thread safety: Post and Stop belong to the owner's thread (the UI thread). Stop waits with
// ServeUiUntil, so a task waiting in RunOnUiThread is served.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumenote {

class TTranslationWorker {
 public:
  using TTask = std::function<void()>;

  TTranslationWorker();
  ~TTranslationWorker();  // Stop
  TTranslationWorker(const TTranslationWorker&) = delete;
  TTranslationWorker& operator=(const TTranslationWorker&) = delete;

  // Queues a task behind those queued; ignored once stopping.
  void Post(TTask task);
  // Drops the queued tasks and asks the loop to end after the task under way; returns at once.
  void RequestStop();
  // RequestStop, then waits (serving the UI thread) until the loop has left and joins it;
  // idempotent.
  void Stop();
  // A task is running or queued.
  bool Busy() const;

 private:
  void Loop();

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TTask> FTasks;  // guarded by FLock
  bool FRunning = false;     // guarded by FLock: a task is under way
  bool FStopping = false;    // guarded by FLock
  bool FFinished = false;    // guarded by FLock: the loop has left
  std::thread FThread;
};

}  // namespace lumenote
