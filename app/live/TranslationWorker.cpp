/*
 * Runs posted tasks one at a time, in posting order, on a thread the constructor starts; FLock
 * guards the queue and the FStopping, FRunning and FFinished flags. Stopping discards queued
 * tasks, lets the running one finish and serves the UI thread until the loop has left.
 */
#include "app/live/TranslationWorker.h"

#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <exception>
#include <utility>

namespace lumenote {

TTranslationWorker::TTranslationWorker() : FThread(&TTranslationWorker::Loop, this) {}

TTranslationWorker::~TTranslationWorker() { Stop(); }

void TTranslationWorker::Post(TTask task) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // After a stop request, posted tasks are dropped.
    if (FStopping) return;
    FTasks.push_back(std::move(task));
  }
  FWake.notify_one();
}

bool TTranslationWorker::Busy() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunning || !FTasks.empty();
}

void TTranslationWorker::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
    FTasks.clear();
  }
  FWake.notify_one();
}

void TTranslationWorker::Stop() {
  RequestStop();
  // The task under way may be waiting for the UI thread: keep serving it until the loop has left.
  ServeUiUntil([this] {
    std::lock_guard<std::mutex> guard(FLock);
    return FFinished;
  });
  if (FThread.joinable()) FThread.join();
}

void TTranslationWorker::Loop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStopping || !FTasks.empty(); });
    // A stop wins over any task still queued.
    if (FStopping) break;
    TTask task = std::move(FTasks.front());
    FTasks.pop_front();
    FRunning = true;
    // Unlocked while the task runs, so Post and Busy do not wait for it.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      OutputDebugFormat("translation worker: %s", e.what());
    } catch (...) {
      OutputDebugLine("translation worker: unknown exception");
    }
    lock.lock();
    FRunning = false;
  }
  // Written while the lock is held, which Stop's wait also takes.
  FFinished = true;
}

}  // namespace lumenote
