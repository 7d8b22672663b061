#include "media/player/WorkerThread.h"

#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <pthread.h>

#include <exception>

namespace lumenote {

TWorkerThread::TWorkerThread(std::string name, std::function<void()> body)
    : FName(std::move(name)), FBody(std::move(body)) {}

TWorkerThread::~TWorkerThread() { WaitFor(); }

void TWorkerThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    // Named threads make profiles and debugger listings readable (the kernel keeps 15 chars).
    pthread_setname_np(pthread_self(), ("av-" + FName).substr(0, 15).c_str());
    try {
      FBody();
    } catch (const std::exception& e) {
      OutputDebugLine(FName + " thread ended: " + e.what());
    } catch (...) {
      OutputDebugLine(FName + " thread ended by an unknown exception");
    }
    FFinished.store(true);
  });
}

void TWorkerThread::WaitFor() {
  if (!FThread.joinable()) return;
  if (FThread.get_id() != std::this_thread::get_id()) {
    ServeUiUntil([this] { return FFinished.load(); });
    FThread.join();
  } else {
    FThread.detach();  // a body that frees its own thread object: it is on its last steps
  }
}

}  // namespace lumenote
