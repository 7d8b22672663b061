#pragma once
// The requests to end the program that come from outside: SIGTERM (kill, a logout, a system
// shutdown), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away). Each reaches the
// UI thread as an ordinary call from its event loop, so the program can end the way its close box
// ends it.
//
// The handler only writes the signal's number to a pipe, which is async-signal-safe; a notifier
// on the UI thread reads it and calls OnQuit. A signal that comes after the first ends the process
// at once by the signal's default action: a second Ctrl+C or kill is the way out of an ending
// that takes too long. Handlers restart interrupted system calls, so no other thread sees EINTR.
//
// Thread safety: create and destroy on the UI thread, after the application object; one at a
// time in a process. The signals may arrive on any thread.

#include <functional>
#include <iterator>
#include <memory>

#include <signal.h>

class QSocketNotifier;

namespace lumenote {

class TQuitSignals {
 public:
  using TQuitEvent = std::function<void(int signal)>;

  explicit TQuitSignals(TQuitEvent onQuit);
  ~TQuitSignals();  // the handlers from before are back
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

 private:
  void ReadSignal();

  TQuitEvent FOnQuit;
  int FPipe[2] = {-1, -1};  // read end, write end
  std::unique_ptr<QSocketNotifier> FNotifier;
  struct sigaction FPrevious[std::size(kSignals)] {};
};

}  // namespace lumenote
