/*
 * Checks the reconnect backoff and the client-error test. Waits double from one second up to a
 * one-minute cap, with at most a fifth added as jitter. A drop after at least a minute of play
 * starts the waits over.
 */
#include "app/live/Reconnect.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

TEST(Reconnect, WaitsDoubleWithJitterUpToAMinuteAndStartAfreshAfterSteadyPlay) {
  TReconnectBackoff backoff;
  const long long plain[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (long long expected : plain) {
    const long long delay = backoff.NextDelay().count();
    EXPECT_GE(delay, expected);
    // For an expected 1000 the delay may be 1000 to 1200, while at 60000 the cap leaves exactly
    // 60000.
    EXPECT_LE(delay, std::min(60000LL, expected + expected / 5)) << "attempt " << backoff.Attempts();
  }
  const auto start = std::chrono::steady_clock::now();
  backoff.Dropped(start, start + 59s);
  EXPECT_EQ(backoff.Attempts(), 9) << "less than a minute of play keeps the waits long";
  // Exactly 60 s of play is enough to reset the attempts; 59 s was not.
  backoff.Dropped(start, start + 60s);
  EXPECT_EQ(backoff.Attempts(), 0);
  EXPECT_LE(backoff.NextDelay().count(), 1200);

  EXPECT_TRUE(IsClientErrorAnswer("Can not open file: Server returned 404 Not Found"));
  EXPECT_TRUE(IsClientErrorAnswer("Server returned 403 Forbidden (access denied)"));
  EXPECT_FALSE(IsClientErrorAnswer("Connection refused"));
  EXPECT_FALSE(IsClientErrorAnswer("Server returned 5XX Server Error reply"));
}

}  // namespace
}  // namespace lumenote
