#pragma once
// TWakeSignal: wakes one waiting thread. A wake that comes while the thread is not waiting yet
// is kept, so the thread's next wait returns at once: nothing done between the waiter's last
// look at the shared state and its wait can be missed.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumenote {

class TWakeSignal {
 public:
  void Wake() {
    {
      std::lock_guard lock(FLock);
      FWoken = true;
    }
    FCond.notify_all();
  }

  // Waits until woken (or the timeout has passed) and takes the wake.
  template <class Duration>
  void WaitFor(Duration timeout) {
    std::unique_lock lock(FLock);
    FCond.wait_for(lock, timeout, [this] { return FWoken; });
    FWoken = false;
  }

  void Wait() {
    std::unique_lock lock(FLock);
    FCond.wait(lock, [this] { return FWoken; });
    FWoken = false;
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FWoken = false;  // guarded by FLock
};

}  // namespace lumenote
