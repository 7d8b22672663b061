// The process's budget of compute threads (platform/ComputeThreads.h) and how the recogniser
// leases from it: never more threads than cores, first come first served, lent out while a run
// waits for its event handlers.
#include "platform/ComputeThreads.h"

#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 120s;

// Whether a future is ready within a short while (for "it waits" checks, a short look suffices:
// a wrongly granted lease is ready at once).
template <typename T>
bool ReadySoon(std::future<T>& future, std::chrono::milliseconds wait = 200ms) {
  return future.wait_for(wait) == std::future_status::ready;
}

TEST(ComputeThreads, CoresFollowTheAffinityAndLeasesStayWithinThem) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cores = ComputeCores();
  EXPECT_EQ(cores, CPU_COUNT(&set));
  ASSERT_EQ(ComputeThreadsLeased(), 0);
  struct Case {
    int wanted;
    int expected;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {cores, cores}, {cores + 3, cores}, {1000, cores}};
  for (const Case& c : cases) {
    TComputeLease lease(c.wanted);
    EXPECT_EQ(lease.Count(), c.expected) << c.wanted;
    EXPECT_EQ(ComputeThreadsLeased(), c.expected);
  }
  EXPECT_EQ(ComputeThreadsLeased(), 0);
}

TEST(ComputeThreads, ALeaseWaitsForAFreeThreadAndTakesWhatIsFree) {
  const int cores = ComputeCores();
  std::optional<TComputeLease> most;
  if (cores > 1) most.emplace(cores - 1);
  auto one = std::make_unique<TComputeLease>(1);
  ASSERT_EQ(ComputeThreadsLeased(), cores);
  using Clock = std::chrono::steady_clock;
  Clock::time_point asked, served;
  Clock::duration waited{};
  auto waiting = std::async(std::launch::async, [&] {
    asked = Clock::now();
    const int count = TComputeLease(cores).Count();
    served = Clock::now();
    waited = ComputeWaitOfThisThread();
    return count;
  });
  EXPECT_FALSE(ReadySoon(waiting));
  const auto released = Clock::now();
  one.reset();  // one thread back: the waiting lease takes that one rather than wait for all
  EXPECT_EQ(waiting.get(), 1);
  // The waiter's count covers its wait for the release (about 200 ms; the moment before it
  // queued is not counted), and no more than the lease took.
  EXPECT_GT(waited * 2, released - asked);
  EXPECT_LE(waited, served - asked);
  EXPECT_EQ(ComputeWaitOfThisThread(), Clock::duration::zero()) << "this thread was never kept waiting";
  most.reset();
  EXPECT_EQ(ComputeThreadsLeased(), 0);
}

TEST(ComputeThreads, WaitingLeasesAreServedInOrder) {
  const int cores = ComputeCores();
  auto holder = std::make_unique<TComputeLease>(cores);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      TComputeLease lease(cores);
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(i);
    });
    std::this_thread::sleep_for(50ms);  // queued one after the other
  }
  holder.reset();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ComputeThreads, ASuspendedLeaseLendsItsThreadsAndResumesWithAllOfThem) {
  const int cores = ComputeCores();
  TComputeLease lease(cores);
  lease.Suspend();
  EXPECT_TRUE(lease.Suspended());
  EXPECT_EQ(lease.Count(), cores);
  EXPECT_EQ(ComputeThreadsLeased(), 0);
  auto borrower = std::make_unique<TComputeLease>(1);
  auto resumed = std::async(std::launch::async, [&] { return lease.Resume(); });
  EXPECT_FALSE(ReadySoon(resumed));  // it needs all of them back
  borrower.reset();
  EXPECT_TRUE(resumed.get());
  EXPECT_EQ(ComputeThreadsLeased(), cores);
  lease = TComputeLease();
  EXPECT_EQ(ComputeThreadsLeased(), 0);
}

TEST(ComputeThreads, ACancelledWaitHoldsNothing) {
  const int cores = ComputeCores();
  TComputeLease all(cores);
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] { return TComputeLease(1, [&] { return cancel.load(); }).Count(); });
  EXPECT_FALSE(ReadySoon(waiting));
  cancel = true;
  EXPECT_EQ(waiting.get(), 0);

  all.Suspend();
  TComputeLease other(cores);
  EXPECT_FALSE(all.Resume([] { return true; }));
  EXPECT_EQ(all.Count(), 0);
  EXPECT_EQ(ComputeThreadsLeased(), cores);  // only the other lease
}

// ---- a live recogniser's reservation ------------------------------------------------------------

// A lease taken on a thread of its own (one without a reservation, as the translator's worker).
std::unique_ptr<TComputeLease> LeaseElsewhere(int wanted) {
  return std::async(std::launch::async, [wanted] { return std::make_unique<TComputeLease>(wanted); }).get();
}

TEST(ComputeReservation, TheRecogniserKeepsAThreadWhileTheTranslatorTakesTheRest) {
  const int cores = ComputeCores();
  const int kept = cores > 1 ? 1 : 0;  // one core: nothing can be kept, the rule is today's
  EXPECT_EQ(LeaseElsewhere(cores)->Count(), cores) << "no recogniser: the translator takes every core";
  {
    const TComputeReservation reservation;  // this thread is the live recogniser
    auto translation = LeaseElsewhere(cores);
    EXPECT_EQ(translation->Count(), cores - kept);
    // Granted at once while the translation holds its share; a request queued behind the
    // translation's does not hold it up either.
    std::optional<TComputeLease> queued;
    std::thread other([&] { queued.emplace(cores); });
    if (kept > 0) {
      TComputeLease recognition(4);
      EXPECT_EQ(recognition.Count(), 1);
      EXPECT_EQ(ComputeThreadsLeased(), cores);
    }
    translation.reset();
    other.join();  // served once the translation is done
    EXPECT_EQ(queued->Count(), cores - kept);
  }
  EXPECT_EQ(ComputeThreadsLeased(), 0);
  EXPECT_EQ(LeaseElsewhere(cores)->Count(), cores) << "the recogniser stopped: every core again";
}

TEST(ComputeReservation, ASuspendedRecognitionGetsItsThreadsBackBesideATranslation) {
  const int cores = ComputeCores();
  if (cores < 2) GTEST_SKIP() << "one core: nothing can be kept";
  const TComputeReservation reservation;
  const int half = std::max(1, cores / 2);
  TComputeLease recognition(half);
  ASSERT_EQ(recognition.Count(), half);
  // While it computes it keeps nothing more: the translation takes everything else.
  EXPECT_EQ(LeaseElsewhere(cores)->Count(), cores - half);
  // While it waits for its handlers, its threads are kept...
  recognition.Suspend();
  auto translation = LeaseElsewhere(cores);
  EXPECT_EQ(translation->Count(), cores - half);
  // ... so it resumes at once beside the translation.
  EXPECT_TRUE(recognition.Resume());
  EXPECT_EQ(recognition.Count(), half);
  EXPECT_EQ(ComputeThreadsLeased(), cores);
  translation.reset();
  recognition = TComputeLease();
  EXPECT_EQ(ComputeThreadsLeased(), 0);
  // Between its runs one thread stays for it.
  EXPECT_EQ(LeaseElsewhere(cores)->Count(), cores - 1);
}

// A recognition that asked for every core gets all but one: suspended, it keeps them, and it
// resumes at once beside the translation that took the one left.
TEST(ComputeReservation, ARecognitionAskingForEveryCoreStillResumesBesideATranslation) {
  const int cores = ComputeCores();
  if (cores < 2) GTEST_SKIP() << "one core: nothing can be kept";
  const TComputeReservation reservation;
  TComputeLease recognition(cores);
  ASSERT_EQ(recognition.Count(), cores - 1);
  recognition.Suspend();
  auto translation = LeaseElsewhere(cores);
  EXPECT_EQ(translation->Count(), 1);
  EXPECT_TRUE(recognition.Resume());
  EXPECT_EQ(recognition.Count(), cores - 1);
  EXPECT_EQ(ComputeThreadsLeased(), cores);
}

// ---- the recogniser's leases ------------------------------------------------------------------

class WhisperThreads : public ::testing::Test {
 protected:
  static void Activate(TFMXWhisper& whisper, int threads) {
    whisper.SetModel(test::TestWhisperModel().string());
    whisper.SetThreads(threads);
    whisper.SetActive(true);
  }
};

TEST_F(WhisperThreads, ThreadsKeepsItsValueAndTheRunUsesAtMostTheCores) {
  TFMXWhisper whisper;
  Activate(whisper, 64);
  EXPECT_EQ(whisper.Threads(), 64);
  EXPECT_EQ(whisper.FullParams().n_threads, 64);
  EXPECT_EQ(whisper.ThreadsInUse(), ComputeCores());  // what a run would ask for

  std::atomic<int> leasedWhileComputing{-1};
  int leasedInHandler = -1;
  whisper.OnAbort = [&](TFMXWhisper*, bool&) { leasedWhileComputing = ComputeThreadsLeased(); };
  whisper.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
    leasedInHandler = ComputeThreadsLeased();
    // A translation inside the handler gets every core: the waiting run has lent its threads.
    TComputeLease translation(ComputeCores());
    EXPECT_EQ(translation.Count(), ComputeCores());
  };
  whisper.SetInputAudio(test::SpeechWav16kMono().string());
  whisper.Transcribe();
  ASSERT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
  EXPECT_EQ(leasedWhileComputing, ComputeCores());
  EXPECT_EQ(leasedInHandler, 0);
  EXPECT_EQ(whisper.ThreadsInUse(), ComputeCores());
  EXPECT_EQ(ComputeThreadsLeased(), 0);

  whisper.SetActive(false);
  whisper.SetThreads(0);  // ggml needs one thread at least
  EXPECT_EQ(whisper.ThreadsInUse(), ComputeCores());  // the latest run's count stays readable
}

TEST_F(WhisperThreads, TwoRecognisersAtOnceShareTheCores) {
  TFMXWhisper live;
  TFMXWhisper wizard;
  Activate(live, 4);
  Activate(wizard, 4);
  std::atomic<int> mostLeased{0};
  const auto watch = [&](TFMXWhisper*, bool&) {
    int seen = ComputeThreadsLeased();
    for (int was = mostLeased; seen > was && !mostLeased.compare_exchange_weak(was, seen);) {
    }
  };
  live.OnAbort = watch;
  wizard.OnAbort = watch;
  int liveSegments = 0;
  int wizardSegments = 0;
  live.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) { ++liveSegments; };
  wizard.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++wizardSegments;
  };
  wizard.SetInputAudio(test::SpeechWav16kLong().string());
  wizard.Transcribe();
  const TWaveReader reader(test::SpeechWav16kMono().string());
  live.TranscribeBuffer(MonoSamples16(*reader.DataChunk()));
  ASSERT_TRUE(ServeUiUntil([&] { return !wizard.Running() && liveSegments > 0; }, kRunTimeout));
  EXPECT_GE(wizardSegments, 2);
  live.StopTranscribeBuffer();
  ASSERT_TRUE(ServeUiUntil([&] { return !live.Running(); }, kRunTimeout));
  EXPECT_GE(mostLeased, 1);
  EXPECT_LE(mostLeased, ComputeCores());
  EXPECT_EQ(ComputeThreadsLeased(), 0);
}

}  // namespace
// The thread choice tries every count first, then keeps the cheapest, separately with and
// without other threads of the budget leased; it tries the others again now and then.
TEST(ThreadChoice, MeasuresEachCountThenKeepsTheCheapestPerLoad) {
  if (ComputeCores() < 2) GTEST_SKIP() << "one core: nothing to choose";
  TThreadChoice choice(2);
  // Alone two threads are cheaper; beside a translation one thread is.
  const auto cost = [](int threads, bool contended) { return contended ? (threads == 1 ? 0.3 : 0.5) : (threads == 1 ? 0.4 : 0.25); };
  for (bool contended : {false, true}) {
    std::vector<int> tried;
    for (int run = 0; run < 2 * TThreadChoice::kTries; ++run) {
      EXPECT_EQ(choice.Best(contended), 0) << "still measuring";
      const int threads = choice.Choose(contended);
      tried.push_back(threads);
      choice.Record(threads, contended, cost(threads, contended));
    }
    EXPECT_EQ(std::count(tried.begin(), tried.end(), 1), TThreadChoice::kTries);
    EXPECT_EQ(std::count(tried.begin(), tried.end(), 2), TThreadChoice::kTries);
  }
  EXPECT_EQ(choice.Best(false), 2);
  EXPECT_EQ(choice.Best(true), 1);
  EXPECT_DOUBLE_EQ(choice.MeanCost(1, true), 0.3);
  int others = 0;
  for (int run = 0; run < 3 * TThreadChoice::kRemeasureEvery; ++run) {
    const int threads = choice.Choose(false);
    others += threads != 2;
    choice.Record(threads, false, cost(threads, false));
  }
  EXPECT_GE(others, 2);  // the slower count is measured again now and then
  EXPECT_LE(others, 4);
  EXPECT_EQ(choice.Best(false), 2);
  // A changed load is followed: two threads become dear beside nothing.
  for (int run = 0; run < 3 * TThreadChoice::kRemeasureEvery; ++run) {
    const int threads = choice.Choose(false);
    choice.Record(threads, false, threads == 2 ? 0.9 : 0.4);
  }
  EXPECT_EQ(choice.Best(false), 1);
}

// A job whose own limit is below the choice's (a recogniser set to fewer threads) measures and
// settles among the counts it may use.
TEST(ThreadChoice, ALowerLimitOfTheJobIsMeasuredWithinItself) {
  if (ComputeCores() < 3) GTEST_SKIP() << "fewer than three cores: no count above the limit";
  TThreadChoice choice(3);
  std::vector<int> tried;
  for (int run = 0; run < 2 * TThreadChoice::kTries; ++run) {
    const int threads = choice.Choose(false, 2);
    tried.push_back(threads);
    choice.Record(threads, false, threads == 1 ? 0.2 : 0.3);
  }
  EXPECT_EQ(std::count(tried.begin(), tried.end(), 1), TThreadChoice::kTries);
  EXPECT_EQ(std::count(tried.begin(), tried.end(), 2), TThreadChoice::kTries);
  EXPECT_EQ(choice.Choose(false, 2), 1) << "settled on the cheaper count within the limit";
}

}  // namespace lumenote
