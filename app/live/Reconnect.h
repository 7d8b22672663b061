#pragma once
// When a dropped station is tried again, if the user chose so: after 1, 2, 4 ... seconds up to a
// minute, each wait up to a fifth longer at random (so that many listeners of one station do not
// all come back in the same second), from the first wait again after a minute of steady play.
//
// Thread safety: none; the window uses it on the UI thread.

#include <chrono>
#include <random>
#include <string>

namespace lumenote {

class TReconnectBackoff {
 public:
  using TMs = std::chrono::milliseconds;
  static constexpr TMs kSteadyPlay{60'000};

  explicit TReconnectBackoff(TMs first = TMs(1000), TMs longest = TMs(60'000));

  // The wait before the next attempt; counts the attempt.
  TMs NextDelay();
  int Attempts() const { return FAttempts; }
  // The station played from started until it dropped: a minute of it starts the waits afresh.
  void Dropped(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point dropped);
  void Reset() { FAttempts = 0; }
  void SetFirst(TMs first) { FFirst = first; }

 private:
  TMs FFirst;
  TMs FLongest;
  int FAttempts = 0;
  std::minstd_rand FRandom{std::random_device{}()};
};

// True for an open failure that a retry would meet again: the server answered 4xx (not found,
// forbidden, ...), as FFmpeg's message "Server returned 4..." says.
bool IsClientErrorAnswer(const std::string& message);

}  // namespace lumenote
