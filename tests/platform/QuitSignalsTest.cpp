#include "platform/QuitSignals.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

void KeepSignal(int) {}

// A signal taken on any thread reaches the UI thread from its event loop; the process goes on,
// and the handler that was there before is back afterwards.
TEST(QuitSignals, ASignalOnAnyThreadReachesTheUiThreadFromItsEventLoop) {
  struct sigaction own {};
  own.sa_handler = KeepSignal;
  for (const int signal : TQuitSignals::kSignals) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    ASSERT_EQ(sigaction(signal, &own, &before), 0);
    {
      int received = 0;
      bool onUiThread = false;
      const TQuitSignals quit([&](int number) {
        received = number;
        onUiThread = IsUiThread();
      });
      std::thread([signal] { raise(signal); }).join();
      EXPECT_EQ(received, 0) << "only the event loop reads the signal";
      ASSERT_TRUE(test::RunEventsUntil([&] { return received != 0; }, 5s));
      EXPECT_EQ(received, signal);
      EXPECT_TRUE(onUiThread);
    }
    struct sigaction after {};
    sigaction(signal, &before, &after);
    EXPECT_EQ(after.sa_handler, KeepSignal);
  }
}

TEST(QuitSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const TQuitSignals quit([](int) {});
        raise(SIGINT);   // asked to end: the program's own ending begins
        raise(SIGTERM);  // asked again: no waiting for it
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace lumenote
