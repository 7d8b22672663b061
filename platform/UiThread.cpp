#include "platform/UiThread.h"

#include "platform/DebugOutput.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <thread>

namespace lumenote {
namespace {

// How often a waiting UI thread looks at its condition when no event wakes it sooner.
constexpr std::chrono::milliseconds kServePollInterval{2};

QCoreApplication* Application() { return QCoreApplication::instance(); }

void ReportPostedFailure(const char* what) {
  OutputDebugLine(std::string("Unhandled exception in a posted call: ") + what);
}

}  // namespace

bool IsUiThread() {
  QCoreApplication* app = Application();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      Application(),
      [&fn, &failure] {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void PostToUiThread(std::function<void()> fn) {
  QCoreApplication* app = Application();
  if (app == nullptr) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (const std::exception& e) {
          ReportPostedFailure(e.what());
        } catch (...) {
          ReportPostedFailure("unknown exception");
        }
      },
      Qt::QueuedConnection);
}

void ServeUiUntil(const std::function<bool()>& done) {
  if (done()) return;
  if (Application() == nullptr || !IsUiThread()) {
    while (!done()) std::this_thread::sleep_for(kServePollInterval);
    return;
  }
  // The heartbeat wakes the dispatcher so that a condition changed by a worker without posting
  // anything is still seen promptly; waiting calls from workers wake it at once.
  QTimer heartbeat;
  heartbeat.start(kServePollInterval);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool ServeUiUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool finished = false;
  ServeUiUntil([&] {
    finished = done();
    return finished || std::chrono::steady_clock::now() >= deadline;
  });
  return finished;
}

}  // namespace lumenote
