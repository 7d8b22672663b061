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

// The reservation of the calling thread, if it has one.
thread_local TComputeReservation* tReservation = nullptr;

}  // namespace

// The budget: free threads and the queue of waiting requests, first come first served, except
// that requests of reserved threads go before the others.
struct TBudgetAccess {
  struct TRequest {
    uint64_t ticket;
    bool reserved;
  };

  std::mutex lock;
  std::condition_variable changed;
  const int cores = DetectCores();
  int free = cores;                                // guarded by lock
  uint64_t nextTicket = 0;                         // guarded by lock
  std::deque<TRequest> queue;                      // guarded by lock: the waiting requests, in order
  std::vector<TComputeReservation*> reservations;  // guarded by lock

  // The threads that requests without a reservation must leave free: one for each reserved
  // thread between its runs, a suspended lease's count, nothing for one computing; never all.
  int KeptLocked() const {
    int kept = 0;
    for (const TComputeReservation* r : reservations) kept += r->FHeld > 0 ? 0 : std::max(1, r->FSuspended);
    return std::min(kept, cores - 1);
  }

  int AvailableLocked(bool reserved) const { return reserved ? free : free - KeptLocked(); }

  // A reserved request waits only for reserved ones before it; any other waits for every
  // request before it and for every reserved one.
  bool FirstInLineLocked(uint64_t ticket, bool reserved) const {
    if (!reserved) {
      const bool reservedWaiting = std::any_of(queue.begin(), queue.end(), [](const TRequest& r) { return r.reserved; });
      return !reservedWaiting && queue.front().ticket == ticket;
    }
    for (const TRequest& request : queue)
      if (request.reserved) return request.ticket == ticket;
    return false;
  }

  // Waits until `ticket` is first in its line and at least `need` threads are available to it;
  // false when cancelled first (the ticket has then left the queue). Called with the lock held.
  bool WaitTurn(std::unique_lock<std::mutex>& held, uint64_t ticket, bool reserved, int need,
                const TComputeLease::TCancelled& cancelled) {
    const auto ready = [&] { return FirstInLineLocked(ticket, reserved) && AvailableLocked(reserved) >= need; };
    const auto leave = [&] {
      queue.erase(std::find_if(queue.begin(), queue.end(), [&](const TRequest& r) { return r.ticket == ticket; }));
      changed.notify_all();  // the next in line may be served now
    };
    if (!ready()) {
      const TWaitCount count;
      while (!ready()) {
        if (cancelled && cancelled()) {
          leave();
          return false;
        }
        if (cancelled)
          changed.wait_for(held, kCancelPoll);
        else
          changed.wait(held);
      }
    }
    leave();
    return true;
  }

  // Takes threads for a request: `need` is the least it accepts, `wanted` the most it takes;
  // `resuming` the count of a suspended lease of the reservation that this request takes again.
  // Returns the count taken, 0 when cancelled.
  int Take(int need, int wanted, TComputeReservation* reservation, const TComputeLease::TCancelled& cancelled,
           int resuming = 0) {
    std::unique_lock<std::mutex> held(lock);
    const bool reserved = reservation != nullptr;
    if (reserved && cores > 1) {
      // A reserved thread never holds every core: what it keeps while suspended is capped
      // below that, so it could not resume beside the translation it let in.
      wanted = std::min(wanted, cores - 1);
      need = std::min(need, wanted);
    }
    // Under the same lock as the request, so no one takes the kept threads in between.
    if (reserved) reservation->FSuspended -= resuming;
    const uint64_t ticket = nextTicket++;
    queue.push_back({ticket, reserved});
    if (!WaitTurn(held, ticket, reserved, need, cancelled)) return 0;
    const int taken = std::min(wanted, AvailableLocked(reserved));
    free -= taken;
    if (reserved) reservation->FHeld += taken;
    return taken;
  }

  // Takes a suspended lease's threads again.
  int Retake(int count, TComputeReservation* reservation, const TComputeLease::TCancelled& cancelled) {
    return Take(count, count, reservation, cancelled, count);
  }

  // Gives threads back; `suspending` when the lease will take them again.
  void Give(int count, TComputeReservation* reservation, bool suspending) {
    if (count <= 0) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      free += count;
      if (reservation != nullptr) {
        reservation->FHeld -= count;
        if (suspending) reservation->FSuspended += count;
      }
    }
    changed.notify_all();
  }

  // A suspended lease ended without taking its threads again.
  void Forget(int count, TComputeReservation* reservation) {
    if (reservation == nullptr || count <= 0) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      reservation->FSuspended -= count;
    }
    changed.notify_all();
  }

  void Add(TComputeReservation* reservation) {
    std::lock_guard<std::mutex> guard(lock);
    reservations.push_back(reservation);
  }

  void Remove(TComputeReservation* reservation) {
    {
      std::lock_guard<std::mutex> guard(lock);
      reservations.erase(std::find(reservations.begin(), reservations.end(), reservation));
    }
    changed.notify_all();  // what it kept is free for everyone
  }
};

namespace {

TBudgetAccess& Budget() {
  static TBudgetAccess budget;
  return budget;
}

}  // namespace

int ComputeCores() { return Budget().cores; }

int ComputeThreadsLeased() {
  TBudgetAccess& budget = Budget();
  std::lock_guard<std::mutex> guard(budget.lock);
  return budget.cores - budget.free;
}

std::chrono::steady_clock::duration ComputeWaitOfThisThread() { return tWaited; }

TComputeLease::TComputeLease(int wanted, const TCancelled& cancelled) {
  const int clamped = std::clamp(wanted, 1, ComputeCores());
  FReservation = tReservation;
  FCount = Budget().Take(1, clamped, FReservation, cancelled);
}

TComputeLease::~TComputeLease() { Release(); }

TComputeLease::TComputeLease(TComputeLease&& other) noexcept
    : FCount(std::exchange(other.FCount, 0)),
      FSuspended(std::exchange(other.FSuspended, false)),
      FReservation(std::exchange(other.FReservation, nullptr)) {}

TComputeLease& TComputeLease::operator=(TComputeLease&& other) noexcept {
  if (this != &other) {
    Release();
    FCount = std::exchange(other.FCount, 0);
    FSuspended = std::exchange(other.FSuspended, false);
    FReservation = std::exchange(other.FReservation, nullptr);
  }
  return *this;
}

void TComputeLease::Release() noexcept {
  if (FSuspended)
    Budget().Forget(FCount, FReservation);
  else
    Budget().Give(FCount, FReservation, false);
  FCount = 0;
  FSuspended = false;
  FReservation = nullptr;
}

void TComputeLease::Suspend() {
  if (FSuspended || FCount == 0) return;
  Budget().Give(FCount, FReservation, true);
  FSuspended = true;
}

bool TComputeLease::Resume(const TCancelled& cancelled) {
  if (!FSuspended) return FCount > 0;
  FSuspended = false;
  if (Budget().Retake(FCount, FReservation, cancelled) == FCount) return true;
  FCount = 0;
  return false;
}

TComputeReservation::TComputeReservation() : FOuter(tReservation) {
  tReservation = this;
  Budget().Add(this);
}

TComputeReservation::~TComputeReservation() {
  Budget().Remove(this);
  tReservation = FOuter;
}

// ---- the thread choice ---------------------------------------------------------------------------

TThreadChoice::TThreadChoice(int most) : FMost(std::clamp(most, 1, ComputeCores())) {
  for (auto& candidates : FCandidates) candidates.resize(static_cast<size_t>(FMost));
}

int TThreadChoice::BestLocked(int load, int most) const {
  int best = 0;
  for (int threads = 1; threads <= most; ++threads) {
    const TCandidate& c = FCandidates[load][static_cast<size_t>(threads - 1)];
    if (c.Runs < kTries) return 0;
    if (best == 0 || c.Mean < FCandidates[load][static_cast<size_t>(best - 1)].Mean) best = threads;
  }
  return best;
}

int TThreadChoice::Choose(bool contended, int most) {
  most = std::clamp(most, 1, FMost);
  std::lock_guard<std::mutex> guard(FLock);
  const int load = contended ? 1 : 0;
  const int run = ++FRuns[load];
  auto& candidates = FCandidates[load];
  // Untried first, the fewest runs first.
  for (int tries = 0; tries < kTries; ++tries)
    for (int threads = most; threads >= 1; --threads)
      if (candidates[static_cast<size_t>(threads - 1)].Runs == tries) return threads;
  if (run % kRemeasureEvery == 0) {
    int oldest = 1;
    for (int threads = 1; threads <= most; ++threads)
      if (candidates[static_cast<size_t>(threads - 1)].LastRun < candidates[static_cast<size_t>(oldest - 1)].LastRun)
        oldest = threads;
    return oldest;
  }
  return BestLocked(load, most);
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
  return BestLocked(contended ? 1 : 0, FMost);
}

double TThreadChoice::MeanCost(int threads, bool contended) const {
  if (threads < 1 || threads > FMost) return 0;
  std::lock_guard<std::mutex> guard(FLock);
  return FCandidates[contended ? 1 : 0][static_cast<size_t>(threads - 1)].Mean;
}

}  // namespace lumenote
