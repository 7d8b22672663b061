#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

TEST(UiThread, RunsInPlaceOnTheUiThread) {
  ASSERT_TRUE(IsUiThread());
  bool ran = false;
  RunOnUiThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(UiThread, WorkerCallRunsOnTheUiThreadWhileTheUiWaitsForTheWorker) {
  std::atomic<bool> ranOnUi{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsUiThread());
    for (int i = 0; i < 20; ++i) RunOnUiThread([&] { ranOnUi = IsUiThread(); });
    workerDone = true;
  });
  // A plain join here would deadlock: the worker waits for the UI thread.
  ServeUiUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_TRUE(ranOnUi);
}

TEST(UiThread, ExceptionReachesTheCallingWorker) {
  std::atomic<bool> caught{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    try {
      RunOnUiThread([] { throw std::runtime_error("from the UI"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "from the UI";
    }
    workerDone = true;
  });
  ServeUiUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(UiThread, PostedCallsRunLaterInOrderAndSurviveExceptions) {
  std::vector<int> order;
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    PostToUiThread([&] { order.push_back(1); });
    PostToUiThread([] { throw std::runtime_error("ignored"); });
    PostToUiThread([&] { order.push_back(2); });
    posted = true;
  });
  worker.join();  // posting never waits for the UI
  EXPECT_TRUE(order.empty());
  ServeUiUntil([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(UiThread, AWaitServesTheWorkersCallsButNothingElseOfTheEventLoop) {
  bool queuedRan = false, timerRan = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { queuedRan = true; }, Qt::QueuedConnection);
  QTimer::singleShot(0, [&] { timerRan = true; });
  std::atomic<int> served{0};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    RunOnUiThread([&] { ++served; });
    PostToUiThread([&] { ++served; });
    RunOnUiThread([&] { ++served; });
    workerDone = true;
  });
  ServeUiUntil([&] { return workerDone.load() && served.load() == 3; });
  worker.join();
  EXPECT_FALSE(queuedRan) << "a queued call is not the workers'";
  EXPECT_FALSE(timerRan);
  // The event loop runs them, and also runs the workers' calls when nobody waits.
  std::thread late([&] { RunOnUiThread([&] { ++served; }); });
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&] {
    while (served.load() < 4) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    loop.quit();
  });
  loop.exec();
  late.join();
  EXPECT_TRUE(queuedRan);
  EXPECT_TRUE(timerRan);
}

TEST(UiThread, ServeUntilWithTimeoutGivesUp) {
  EXPECT_FALSE(ServeUiUntil([] { return false; }, 20ms));
  EXPECT_TRUE(ServeUiUntil([] { return true; }, 20ms));
}

// A process can end while a worker waits for the UI thread (a library calls exit(), the display
// went away): it ends, with no hang in the queue's teardown and no worker woken into freed memory.
TEST(UiThreadDeathTest, AnExitWhileAWorkerWaitsForTheUiThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);  // a hang ends by SIGALRM, which is not the exit code below
        std::atomic<bool> calling{false};
        std::thread([&calling] {
          calling = true;
          RunOnUiThread([] {});
        }).detach();
        while (!calling) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);  // the worker is in its wait by now
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace lumenote
