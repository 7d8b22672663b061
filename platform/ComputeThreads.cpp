#include "platform/ComputeThreads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace lumenote {
namespace {

// How often a waiter with a cancellation looks at it.
constexpr std::chrono::milliseconds kCancelPoll{10};

int DetectCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

thread_local std::chrono::steady_clock::duration tWaited{};

// Adds its own life to the calling thread's time spent waiting.
class TWaitCount {
 public:
  TWaitCount() : FStart(std::chrono::steady_clock::now()) {}
  ~TWaitCount() { tWaited += std::chrono::steady_clock::now() - FStart; }
  TWaitCount(const TWaitCount&) = delete;
  TWaitCount& operator=(const TWaitCount&) = delete;

 private:
  std::chrono::steady_clock::time_point FStart;
};

// The budget: free threads and the queue of waiting requests, first come first served.
struct TBudget {
  std::mutex lock;
  std::condition_variable changed;
  const int cores = DetectCores();
  int free = cores;             // guarded by lock
  uint64_t nextTicket = 0;      // guarded by lock
  std::deque<uint64_t> queue;   // guarded by lock: tickets of the waiting requests, in order

  // Waits until `ticket` heads the queue and at least `need` threads are free; false when
  // cancelled first (the ticket has then left the queue). Called with the lock held.
  bool WaitTurn(std::unique_lock<std::mutex>& held, uint64_t ticket, int need,
                const TComputeLease::TCancelled& cancelled) {
    const auto ready = [&] { return queue.front() == ticket && free >= need; };
    if (!ready()) {
      const TWaitCount count;
      while (!ready()) {
        if (cancelled && cancelled()) {
          queue.erase(std::find(queue.begin(), queue.end(), ticket));
          changed.notify_all();
          return false;
        }
        if (cancelled)
          changed.wait_for(held, kCancelPoll);
        else
          changed.wait(held);
      }
    }
    queue.pop_front();
    changed.notify_all();  // the next in line may be served too
    return true;
  }

  // Takes threads for a request: `need` is the least it accepts, `wanted` the most it takes.
  // Returns the count taken, 0 when cancelled.
  int Take(int need, int wanted, const TComputeLease::TCancelled& cancelled) {
    std::unique_lock<std::mutex> held(lock);
    const uint64_t ticket = nextTicket++;
    queue.push_back(ticket);
    if (!WaitTurn(held, ticket, need, cancelled)) return 0;
    const int taken = std::min(wanted, free);
    free -= taken;
    return taken;
  }

  void Give(int count) {
    if (count <= 0) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      free += count;
    }
    changed.notify_all();
  }
};

TBudget& Budget() {
  static TBudget budget;
  return budget;
}

}  // namespace

int ComputeCores() { return Budget().cores; }

int ComputeThreadsLeased() {
  TBudget& budget = Budget();
  std::lock_guard<std::mutex> guard(budget.lock);
  return budget.cores - budget.free;
}

std::chrono::steady_clock::duration ComputeWaitOfThisThread() { return tWaited; }

TComputeLease::TComputeLease(int wanted, const TCancelled& cancelled) {
  const int clamped = std::clamp(wanted, 1, ComputeCores());
  FCount = Budget().Take(1, clamped, cancelled);
}

TComputeLease::~TComputeLease() { Release(); }

TComputeLease::TComputeLease(TComputeLease&& other) noexcept
    : FCount(std::exchange(other.FCount, 0)), FSuspended(std::exchange(other.FSuspended, false)) {}

TComputeLease& TComputeLease::operator=(TComputeLease&& other) noexcept {
  if (this != &other) {
    Release();
    FCount = std::exchange(other.FCount, 0);
    FSuspended = std::exchange(other.FSuspended, false);
  }
  return *this;
}

void TComputeLease::Release() noexcept {
  if (!FSuspended) Budget().Give(FCount);
  FCount = 0;
  FSuspended = false;
}

void TComputeLease::Suspend() {
  if (FSuspended || FCount == 0) return;
  Budget().Give(FCount);
  FSuspended = true;
}

bool TComputeLease::Resume(const TCancelled& cancelled) {
  if (!FSuspended) return FCount > 0;
  FSuspended = false;
  if (Budget().Take(FCount, FCount, cancelled) == FCount) return true;
  FCount = 0;
  return false;
}

// ---- the thread choice ---------------------------------------------------------------------------

TThreadChoice::TThreadChoice(int most) : FMost(std::clamp(most, 1, ComputeCores())) {
  for (auto& candidates : FCandidates) candidates.resize(static_cast<size_t>(FMost));
}

int TThreadChoice::BestLocked(int load) const {
  int best = 0;
  for (int threads = 1; threads <= FMost; ++threads) {
    const TCandidate& c = FCandidates[load][static_cast<size_t>(threads - 1)];
    if (c.Runs < kTries) return 0;
    if (best == 0 || c.Mean < FCandidates[load][static_cast<size_t>(best - 1)].Mean) best = threads;
  }
  return best;
}

int TThreadChoice::Choose(bool contended) {
  std::lock_guard<std::mutex> guard(FLock);
  const int load = contended ? 1 : 0;
  const int run = ++FRuns[load];
  auto& candidates = FCandidates[load];
  // Untried first, the fewest runs first.
  for (int tries = 0; tries < kTries; ++tries)
    for (int threads = FMost; threads >= 1; --threads)
      if (candidates[static_cast<size_t>(threads - 1)].Runs == tries) return threads;
  if (run % kRemeasureEvery == 0) {
    int oldest = 1;
    for (int threads = 1; threads <= FMost; ++threads)
      if (candidates[static_cast<size_t>(threads - 1)].LastRun < candidates[static_cast<size_t>(oldest - 1)].LastRun)
        oldest = threads;
    return oldest;
  }
  return BestLocked(load);
}

void TThreadChoice::Record(int threads, bool contended, double cost) {
  if (threads < 1 || threads > FMost || !(cost >= 0)) return;
  std::lock_guard<std::mutex> guard(FLock);
  const int load = contended ? 1 : 0;
  TCandidate& c = FCandidates[load][static_cast<size_t>(threads - 1)];
  // A plain mean over the first tries, then a moving one that follows the machine's load.
  const double weight = c.Runs < 4 ? 1.0 / (c.Runs + 1) : 0.25;
  c.Mean += (cost - c.Mean) * weight;
  ++c.Runs;
  c.LastRun = FRuns[load];
}

int TThreadChoice::Best(bool contended) const {
  std::lock_guard<std::mutex> guard(FLock);
  return BestLocked(contended ? 1 : 0);
}

double TThreadChoice::MeanCost(int threads, bool contended) const {
  if (threads < 1 || threads > FMost) return 0;
  std::lock_guard<std::mutex> guard(FLock);
  return FCandidates[contended ? 1 : 0][static_cast<size_t>(threads - 1)].Mean;
}

}  // namespace lumenote
