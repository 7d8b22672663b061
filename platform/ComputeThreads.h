#pragma once
// One budget of compute threads for the whole process.
//
// The recognisers and the translator run their products on worker threads of their own; ggml's
// workers spin at their barriers, so more busy threads than cores make every one of them wait
// for a core and a run many times slower. Each run therefore leases its threads from this
// budget for as long as it computes, and asks its library for no more than the lease holds.
//
// Leases are granted in the order they were asked for. A lease takes what it wanted, or what is
// free when less is: at least one thread, and never more than the cores. A holder that waits
// for something else (a worker waiting for the UI thread) suspends its lease, so that whoever
// it waits for can compute, and resumes it before it computes again.
//
// A live recogniser must keep up with its station while a translation computes beside it, and
// a translation takes many seconds. While it is active it holds a TComputeReservation on its
// thread: its leases are then served before those of other threads, and the others leave it
// threads free: one between its runs, the count of its lease while that is suspended (none
// while it computes, as it holds them). At least one thread always stays for the others, so a
// holder with every core still lets someone compute. Without a reservation the rule above is
// all there is.
//
// Thread safety: every function may be called from any thread. A lease object belongs to one
// thread at a time. Leasing and resuming wait (blocking) until threads are free: never call them
// while holding a lease, and never on a thread that the holders wait for unless they suspend
// first.

#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace lumenote {

// The cores this process may run on (its CPU affinity), at least 1.
int ComputeCores();

// Threads leased and not yet returned, over the whole process; for tests and reports.
int ComputeThreadsLeased();

// How long the calling thread has waited for compute threads (leasing and resuming), over its
// life; for reports that tell waiting for another holder apart from computing.
std::chrono::steady_clock::duration ComputeWaitOfThisThread();

class TComputeReservation;

class TComputeLease {
 public:
  using TCancelled = std::function<bool()>;

  // Holds nothing.
  TComputeLease() = default;
  // Waits until this request is first in line and a thread is free, then takes
  // min(wanted, free) threads (wanted is clamped to 1..ComputeCores()). When `cancelled` answers
  // true while waiting, it gives up and holds nothing.
  explicit TComputeLease(int wanted, const TCancelled& cancelled = {});
  ~TComputeLease();
  TComputeLease(TComputeLease&& other) noexcept;
  TComputeLease& operator=(TComputeLease&& other) noexcept;
  TComputeLease(const TComputeLease&) = delete;
  TComputeLease& operator=(const TComputeLease&) = delete;

  // The threads this lease allows (0 when it holds nothing); suspension keeps the count.
  int Count() const { return FCount; }
  bool Suspended() const { return FSuspended; }

  // Gives the threads back for a while; Count() keeps its value for Resume.
  void Suspend();
  // Takes Count() threads again, waiting until they are free. Returns false, holding nothing,
  // when `cancelled` answers true first.
  bool Resume(const TCancelled& cancelled = {});

 private:
  void Release() noexcept;

  int FCount = 0;
  bool FSuspended = false;
  TComputeReservation* FReservation = nullptr;  // the leasing thread's, when it had one
};

// Makes the calling thread a live recogniser for the reservation's life: leases it takes on this
// thread afterwards are served first and have threads kept for them (see above). One per thread
// at a time; it must outlive the leases taken under it.
class TComputeReservation {
 public:
  TComputeReservation();
  ~TComputeReservation();
  TComputeReservation(const TComputeReservation&) = delete;
  TComputeReservation& operator=(const TComputeReservation&) = delete;

 private:
  friend class TComputeLease;
  friend struct TBudgetAccess;
  // Both guarded by the budget's lock.
  int FHeld = 0;       // threads its leases hold
  int FSuspended = 0;  // threads its suspended leases will take again
  TComputeReservation* FOuter = nullptr;
};

// Suspends a lease for the life of the guard and resumes it at the end (with no cancellation).
class TComputeLeaseSuspension {
 public:
  explicit TComputeLeaseSuspension(TComputeLease& lease, TComputeLease::TCancelled cancelled = {})
      : FLease(lease), FCancelled(std::move(cancelled)) {
    FLease.Suspend();
  }
  ~TComputeLeaseSuspension() { FLease.Resume(FCancelled); }
  TComputeLeaseSuspension(const TComputeLeaseSuspension&) = delete;
  TComputeLeaseSuspension& operator=(const TComputeLeaseSuspension&) = delete;

 private:
  TComputeLease& FLease;
  TComputeLease::TCancelled FCancelled;
};

// Chooses the thread count of a recurring job (a recogniser's chunks) by what it measures, not by
// a number fixed for one machine. Runs are told apart by whether other threads of the budget were
// leased when they started (a translation computing beside them) or not: for each of the two, every
// candidate count (1 to the most wanted, within the cores) is tried kTries times first, and then
// the one with the lowest mean cost per unit of work is used. Every kRemeasureEvery runs the
// least recently tried candidate runs once more, so that a changed load is noticed.
//
// Thread safety: every function may be called from any thread.
class TThreadChoice {
 public:
  static constexpr int kTries = 2;
  static constexpr int kRemeasureEvery = 20;

  explicit TThreadChoice(int most);
  // The count for a run about to start, among 1 to `most` (the job's own limit; the
  // constructor's when greater).
  int Choose(bool contended, int most = INT_MAX);
  // What a run of `threads` cost per unit of work (seconds of compute per second of audio).
  void Record(int threads, bool contended, double cost);
  // The count that measured best so far, 0 while some candidate is still untried.
  int Best(bool contended) const;
  // The mean cost measured for a count (0 when never measured).
  double MeanCost(int threads, bool contended) const;

 private:
  struct TCandidate {
    int Runs = 0;
    double Mean = 0;
    int LastRun = 0;  // the choice's run number when last tried
  };
  int BestLocked(int load, int most) const;

  mutable std::mutex FLock;
  int FMost = 1;
  std::vector<TCandidate> FCandidates[2];  // guarded by FLock; [contended][threads - 1]
  int FRuns[2] = {0, 0};                   // guarded by FLock
};

}  // namespace lumenote
