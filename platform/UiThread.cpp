#include "platform/UiThread.h"

#include "platform/DebugOutput.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumenote {
namespace {

// How often a waiting UI thread looks at its condition when no call wakes it sooner.
constexpr std::chrono::milliseconds kServePollInterval{2};

QCoreApplication* Application() { return QCoreApplication::instance(); }

void ReportPostedFailure(const char* what) {
  OutputDebugLine(std::string("Unhandled exception in a posted call: ") + what);
}

// One call a worker made through this helper.
struct TUiCall {
  std::function<void()> fn;
  bool blocking = false;        // the caller waits for it (RunOnUiThread)
  std::exception_ptr failure;   // what fn threw, for a blocking caller
  bool done = false;            // guarded by the queue's lock
};

// The workers' calls, in the order they were made. The UI thread runs them from its event loop
// or from ServeUiUntil, which runs nothing else: a wait for a worker serves the workers, not the
// user's input or anything else the event loop holds.
//
// A worker reaches the event loop through an eventfd that a socket notifier on the UI thread
// watches, written when the queue goes from empty to not empty. Nothing of the call passes
// through Qt: a queued Qt call would hand its event object to the UI thread under Qt's own
// locks, which ThreadSanitizer does not see, while FLock and the eventfd are both seen.
class TUiCallQueue {
 public:
  TUiCallQueue() : FWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~TUiCallQueue() { close(FWakeFd); }
  TUiCallQueue(const TUiCallQueue&) = delete;
  TUiCallQueue& operator=(const TUiCallQueue&) = delete;

  void Push(const std::shared_ptr<TUiCall>& call) {
    bool wasEmpty = false;
    {
      std::lock_guard lock(FLock);
      wasEmpty = FCalls.empty();
      FCalls.push_back(call);
    }
    FArrived.notify_all();
    // A queue that was not empty has a wake-up on its way, or is being run on the UI thread,
    // which runs it until it finds it empty.
    if (wasEmpty) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(FWakeFd, &one, sizeof one);
    }
  }

  // UI thread, while the application object is built: its event loop runs the queue when woken.
  // The notifier is the application's child and goes with it; a later application gets its own.
  void Attach(QCoreApplication* app) {
    auto* notifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
      // Taken before the run: a wake-up written during the run is seen again, never lost.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t taken = read(FWakeFd, &count, sizeof count);
      RunQueued();
    });
  }

  // UI thread: runs the calls queued so far (and those that come in meanwhile), in order.
  void RunQueued() {
    for (;;) {
      std::shared_ptr<TUiCall> call;
      {
        std::lock_guard lock(FLock);
        if (FCalls.empty()) return;
        call = std::move(FCalls.front());
        FCalls.pop_front();
      }
      Run(*call);
      {
        std::lock_guard lock(FLock);
        call->done = true;
      }
      FFinished.notify_all();
    }
  }

  // UI thread: sleeps until a call comes in, at most timeout.
  void WaitForCall(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    FArrived.wait_for(lock, timeout, [this] { return !FCalls.empty(); });
  }

  // A worker: sleeps until its call has run.
  void WaitUntilDone(const TUiCall& call) {
    std::unique_lock lock(FLock);
    FFinished.wait(lock, [&call] { return call.done; });
  }

 private:
  static void Run(TUiCall& call) {
    try {
      call.fn();
    } catch (const std::exception& e) {
      if (call.blocking)
        call.failure = std::current_exception();
      else
        ReportPostedFailure(e.what());
    } catch (...) {
      if (call.blocking)
        call.failure = std::current_exception();
      else
        ReportPostedFailure("unknown exception");
    }
  }

  const int FWakeFd;  // eventfd: the event loop's wake-up, for the life of the process
  std::mutex FLock;
  std::condition_variable FArrived;   // a call was queued
  std::condition_variable FFinished;  // a call has run
  std::deque<std::shared_ptr<TUiCall>> FCalls;  // guarded by FLock
};

// Never destroyed: a process can end (exit() from a library, a lost display) while workers still
// wait in it. Destroying a condition variable that a worker waits on hangs, or the worker wakes
// into freed memory; left alone, the waiting workers end with the process.
TUiCallQueue& Calls() {
  static TUiCallQueue* const queue = new TUiCallQueue;
  return *queue;
}

// Called by every QCoreApplication constructor, on its thread.
void AttachToApplication() { Calls().Attach(QCoreApplication::instance()); }
Q_COREAPP_STARTUP_FUNCTION(AttachToApplication)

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
  auto call = std::make_shared<TUiCall>();
  call->fn = fn;
  call->blocking = true;
  Calls().Push(call);
  Calls().WaitUntilDone(*call);
  if (call->failure) std::rethrow_exception(call->failure);
}

void PostToUiThread(std::function<void()> fn) {
  if (Application() == nullptr) {
    fn();
    return;
  }
  auto call = std::make_shared<TUiCall>();
  call->fn = std::move(fn);
  Calls().Push(call);
}

void ServeUiUntil(const std::function<bool()>& done) {
  if (done()) return;
  if (Application() == nullptr || !IsUiThread()) {
    while (!done()) std::this_thread::sleep_for(kServePollInterval);
    return;
  }
  // A condition changed by a worker without a call is seen within the poll interval.
  for (;;) {
    Calls().RunQueued();
    if (done()) return;
    Calls().WaitForCall(kServePollInterval);
  }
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
