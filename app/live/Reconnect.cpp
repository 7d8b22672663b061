/*
 * Spaces reconnect attempts with delays that double up to a cap and add random jitter, starts over
 * after a long enough connection, and spots HTTP 4xx answers in messages.
 */
#include "app/live/Reconnect.h"

#include <algorithm>
#include <cstdint>

namespace lumenote {

TReconnectBackoff::TReconnectBackoff(TMs first, TMs longest) : FFirst(first), FLongest(longest) {}

TReconnectBackoff::TMs TReconnectBackoff::NextDelay() {
  const int doublings = std::min(FAttempts, 16);
  ++FAttempts;
  // For example, first 500 ms on the third call gives 500 * 4 = 2000 ms, then up to 400 ms of
  // jitter.
  const TMs plain = std::min(FLongest, TMs(FFirst.count() * (int64_t{1} << doublings)));
  std::uniform_int_distribution<int64_t> jitter(0, plain.count() / 5);
  // Jitter never lifts the delay past FLongest.
  return std::min(FLongest, plain + TMs(jitter(FRandom)));
}

void TReconnectBackoff::Dropped(std::chrono::steady_clock::time_point started,
                                std::chrono::steady_clock::time_point dropped) {
  // Only a connection that lasted at least kSteadyPlay calls Reset.
  if (dropped - started >= kSteadyPlay) Reset();
}

bool IsClientErrorAnswer(const std::string& message) {
  return message.find("Server returned 4") != std::string::npos;
}

}  // namespace lumenote
