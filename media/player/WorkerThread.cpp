#include "media/player/WorkerThread.h"

#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace lumenote {
namespace {

// Threads whose worker object was destroyed by their own body: joined here once finished.
class TOrphanThreads {
 public:
  ~TOrphanThreads() {
    std::lock_guard lock(FLock);
    for (auto& orphan : FOrphans) orphan.thread.join();
  }

  void Adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> finished) {
    std::lock_guard lock(FLock);
    FOrphans.push_back({std::move(thread), std::move(finished)});
  }

  // Joins the orphans that have finished; those still on their last steps stay for later.
  void JoinFinished() {
    std::lock_guard lock(FLock);
    std::erase_if(FOrphans, [](TOrphan& orphan) {
      if (!orphan.finished->load()) return false;
      orphan.thread.join();
      return true;
    });
  }

 private:
  struct TOrphan {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> finished;
  };
  std::mutex FLock;
  std::vector<TOrphan> FOrphans;  // guarded by FLock
};

TOrphanThreads& Orphans() {
  static TOrphanThreads orphans;
  return orphans;
}

}  // namespace

void TWorkerThread::Report(const TState& state, const std::string& message) {
  OutputDebugLine(message);
  if (!state.onError) return;
  try {
    state.onError(message);
  } catch (const std::exception& e) {
    OutputDebugLine(std::string("the error handler failed: ") + e.what());
  } catch (...) {
    OutputDebugLine("the error handler failed");
  }
}

TWorkerThread::TWorkerThread(std::string name, std::function<void()> body, TErrorHandler onError)
    : FState(std::make_shared<TState>()) {
  FState->name = std::move(name);
  FState->body = std::move(body);
  FState->onError = std::move(onError);
}

TWorkerThread::~TWorkerThread() { WaitFor(); }

void TWorkerThread::Start() {
  if (FThread.joinable()) return;
  Orphans().JoinFinished();
  // The thread keeps its own reference to the state: its body may destroy this object.
  FThread = std::thread([state = FState] {
    // Named threads make profiles and debugger listings readable (the kernel keeps 15 chars).
    pthread_setname_np(pthread_self(), ("av-" + state->name).substr(0, 15).c_str());
    try {
      state->body();
    } catch (const std::exception& e) {
      Report(*state, state->name + " thread ended: " + e.what());
    } catch (...) {
      Report(*state, state->name + " thread ended: unknown exception");
    }
    state->finished.store(true);
  });
}

void TWorkerThread::WaitFor() {
  if (!FThread.joinable()) return;
  if (FThread.get_id() != std::this_thread::get_id()) {
    ServeUiUntil([this] { return FState->finished.load(); });
    FThread.join();
  } else {
    Orphans().Adopt(std::move(FThread), std::shared_ptr<const std::atomic<bool>>(FState, &FState->finished));
  }
}

}  // namespace lumenote
