// Every test binary runs its tests on the thread that owns a QApplication, so the tests play the
// UI thread's part: workers reach them through the platform helper, and tests wait with
// ServeUiUntil.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool PooledThreadsRun() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") return true;
  }
  return false;
}

// The application's end waits for Qt's pooled threads (image conversions use them) only until
// each has said it is done; the thread itself still runs its exit handlers a moment later.
// LeakSanitizer stops every thread at the process's exit to scan it, and a thread ending under
// its tracer crashes the tracer ("Tracer caught signal 11"), failing a suite whose tests all
// passed. So the process ends once those threads are gone (or after a generous bound).
void WaitForPooledThreadsToEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (PooledThreadsRun() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the offscreen platform stands in; CTest sets it for every test anyway.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  WaitForPooledThreadsToEnd();
  return result;
}
