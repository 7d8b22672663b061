#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace lumenote {
namespace {

// What the handler may touch: lock-free atomics only.
std::atomic<int> gWriteFd{-1};
std::atomic<int> gReceived{0};  // signals taken since the handlers were installed
static_assert(std::atomic<int>::is_always_lock_free);

void OnQuitSignal(int signal) {
  if (gReceived.fetch_add(1) > 0) {
    // Asked again: end now, as if nobody handled the signal. The signal is blocked while its
    // handler runs, so it is taken by the default action the moment this returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return;
  }
  const int savedErrno = errno;
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(gWriteFd.load(), &number, 1);
  errno = savedErrno;
}

}  // namespace

TQuitSignals::TQuitSignals(TQuitEvent onQuit) : FOnQuit(std::move(onQuit)) {
  if (gWriteFd.load() >= 0) throw std::logic_error("the quit signals are handled already");
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [this] { ReadSignal(); });
  gReceived.store(0);
  gWriteFd.store(FPipe[1]);
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &FPrevious[i]);
}

TQuitSignals::~TQuitSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &FPrevious[i], nullptr);
  gWriteFd.store(-1);
  FNotifier.reset();
  close(FPipe[0]);
  close(FPipe[1]);
}

void TQuitSignals::ReadSignal() {
  unsigned char numbers[16];
  const ssize_t count = read(FPipe[0], numbers, sizeof numbers);
  // Only the first signal is ever written: every later one ends the process in the handler.
  if (count > 0 && FOnQuit) FOnQuit(numbers[0]);
}

}  // namespace lumenote
