// Deactivating and destroying a recogniser while its runs go: from its own event handlers, with
// events still queued for the UI thread, and with TranscribeBuffer called while it stops.
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"

#include "platform/ComputeThreads.h"
#include "platform/UiThread.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 120s;

void Activate(TFMXWhisper& whisper) {
  whisper.SetModel(test::TestWhisperModel().string());
  whisper.SetThreads(2);
  whisper.SetActive(true);
}

std::vector<float> Speech() {
  const TWaveReader reader(test::SpeechWav16kMono().string());
  return MonoSamples16(*reader.DataChunk());
}

// The handler that deactivates its own recogniser gets a clear error and the run goes on; the
// instance stays active and can be deactivated once the handler has returned.
TEST(WhisperTeardown, DeactivatingFromItsOwnHandlerIsRefused) {
  const std::string message = "A recogniser cannot be deactivated by its own event handler";
  struct Case {
    const char* name;
    bool fromProgress;
  } cases[] = {{"OnSegment", false}, {"OnProgress", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFMXWhisper whisper;
    Activate(whisper);
    std::string refusal;
    int calls = 0;
    const auto deactivate = [&](TFMXWhisper* sender) {
      ++calls;
      try {
        sender->SetActive(false);
      } catch (const EWhisperError& e) {
        refusal = e.what();
      }
    };
    std::atomic<bool> finished{false};
    if (c.fromProgress) {
      whisper.OnProgress = [&](TFMXWhisper* sender, int) { deactivate(sender); };
    } else {
      whisper.OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
        deactivate(sender);
      };
    }
    whisper.OnFinish = [&](TFMXWhisper*) { finished = true; };
    whisper.SetInputAudio(test::SpeechWav16kMono().string());
    whisper.Transcribe();
    ASSERT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
    EXPECT_EQ(refusal, message);
    EXPECT_GE(calls, 2);  // the run went on after the refusal
    EXPECT_TRUE(finished);
    EXPECT_TRUE(whisper.Active());
    EXPECT_TRUE(whisper.LastError().empty());
    whisper.SetActive(false);
    EXPECT_FALSE(whisper.Active());
  }
}

// An uncaught refusal stops the run like any failing handler.
TEST(WhisperTeardown, AnUncaughtRefusalStopsTheRun) {
  TFMXWhisper whisper;
  Activate(whisper);
  int segments = 0;
  whisper.OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++segments;
    sender->SetActive(false);
  };
  whisper.SetInputAudio(test::SpeechWav16kLong().string());
  whisper.Transcribe();
  ASSERT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
  EXPECT_EQ(segments, 1);
  EXPECT_EQ(whisper.LastError(), "A recogniser cannot be deactivated by its own event handler");
  EXPECT_TRUE(whisper.Active());
}

TEST(WhisperTeardownDeathTest, DestroyingFromItsOwnHandlerStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* whisper = new TFMXWhisper();
        Activate(*whisper);
        whisper->OnSegment = [](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
          delete sender;
        };
        whisper->SetInputAudio(test::SpeechWav16kMono().string());
        whisper->Transcribe();
        ServeUiUntil([] { return false; }, kRunTimeout);
      },
      "cannot be destroyed by its own run or event handler");
}

// Events the worker queued before the teardown began are dropped, not delivered during it.
TEST(WhisperTeardown, AnEventQueuedBeforeTeardownIsNotDelivered) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "deactivation");
    int events = 0;
    std::atomic<int> checks{0};
    auto whisper = std::make_unique<TFMXWhisper>();
    Activate(*whisper);
    whisper->OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) { ++events; };
    whisper->OnAbort = [&](TFMXWhisper*, bool&) { ++checks; };
    whisper->SetInputAudio(test::SpeechWav16kMono().string());
    whisper->Transcribe();
    // This thread serves nothing meanwhile. The run computes (holding its threads, asking
    // OnAbort) and then lends its threads out to wait for the UI thread with its first segment.
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while ((checks == 0 || ComputeThreadsLeased() > 0) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GT(checks, 0);
    ASSERT_EQ(ComputeThreadsLeased(), 0);
    std::this_thread::sleep_for(200ms);  // from lending its threads to queueing the call
    if (destroy) {
      whisper.reset();
    } else {
      whisper->SetActive(false);
      EXPECT_FALSE(whisper->Running());
    }
    EXPECT_EQ(events, 0);
  }
}

// TranscribeBuffer called while a deactivation waits for the live loop (from an event the wait
// serves) keeps its samples and leaves the instance ready: after reactivation a new loop starts.
TEST(WhisperTeardown, BufferTranscriptionStartsAgainAfterADeactivation) {
  TFMXWhisper whisper;
  Activate(whisper);
  const std::vector<float> speech = Speech();
  std::atomic<bool> fedDuringTeardown{false};
  std::atomic<bool> holding{false};
  whisper.OnAbort = [&](TFMXWhisper*, bool&) {
    // The loop is kept in its chunk until the posted call below has run.
    holding = true;
    for (int i = 0; i < 5000 && !fedDuringTeardown; ++i) std::this_thread::sleep_for(1ms);
  };
  whisper.TranscribeBuffer(speech);
  ASSERT_TRUE(ServeUiUntil([&] { return holding.load(); }, kRunTimeout));
  PostToUiThread([&] {
    whisper.TranscribeBuffer(speech);
    fedDuringTeardown = true;
  });
  whisper.SetActive(false);
  ASSERT_TRUE(fedDuringTeardown);
  EXPECT_FALSE(whisper.Running());

  whisper.OnAbort = nullptr;
  int segments = 0;
  whisper.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) { ++segments; };
  whisper.SetActive(true);
  whisper.TranscribeBuffer({});
  EXPECT_TRUE(whisper.Running());
  // The samples fed during the teardown are recognised by the new loop.
  ASSERT_TRUE(ServeUiUntil([&] { return segments > 0; }, kRunTimeout));
  whisper.StopTranscribeBuffer();
  ASSERT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
}

}  // namespace
}  // namespace lumenote
