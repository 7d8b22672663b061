// Stopping a recognition while whisper.cpp computes a pass. With a base-size model on one compute
// thread a pass takes seconds; a deactivation must stop it between two of its computation steps
// instead of waiting for its end, and the stopped chunk raises nothing.
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"

#include "platform/UiThread.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = 300s;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<float> Speech() {
  const TWaveReader reader(test::SpeechWav16kMono().string());
  std::vector<float> samples = MonoSamples16(*reader.DataChunk());
  samples.resize(3 * 16000);  // three seconds, as a live chunk
  return samples;
}

void Activate(TFMXWhisper& whisper, const std::string& language) {
  whisper.SetModel(test::TestWhisperBaseModel().string());
  whisper.SetThreads(1);
  whisper.SetLanguage(language);
  whisper.SetActive(true);
}

// How long one encoder pass of the base-size model takes here and now: from the progress event
// before the pass to the first segment, which follows a few short decoder steps later.
double EncoderPassSeconds(const std::vector<float>& speech) {
  TFMXWhisper whisper;
  Activate(whisper, "en");
  std::atomic<bool> begun{false};
  Clock::time_point begin, segment;
  whisper.OnProgress = [&](TFMXWhisper*, int percent) {
    if (percent == 0 && !begun) {
      begun = true;
      begin = Clock::now();
    }
  };
  whisper.OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
    if (segment == Clock::time_point{}) segment = Clock::now();
    sender->StopTranscribeBuffer();
  };
  whisper.TranscribeBuffer(speech);
  EXPECT_TRUE(ServeUiUntil([&] { return segment != Clock::time_point{}; }, kRunTimeout));
  EXPECT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
  return Seconds(segment - begin);
}

// The first check of a run comes from its first computation step (language detection's encoder
// pass with "auto", the encoder pass with "en"): the deactivation starts while that pass is under
// way and must not wait for it.
TEST(WhisperAbort, DeactivatingDuringAPassStopsItPromptly) {
  const std::vector<float> speech = Speech();
  const double pass = EncoderPassSeconds(speech);
  RecordProperty("EncoderPassSeconds", std::to_string(pass));
  ASSERT_GT(pass, 0.0);
  for (const char* language : {"en", "auto"}) {
    SCOPED_TRACE(language);
    TFMXWhisper whisper;
    Activate(whisper, language);
    std::atomic<bool> computing{false};
    std::atomic<int> segments{0}, progress{0};
    std::atomic<bool> finished{false};
    whisper.OnAbort = [&](TFMXWhisper*, bool& abort) {
      EXPECT_FALSE(abort);
      computing = true;
    };
    whisper.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
      ++segments;
    };
    whisper.OnProgress = [&](TFMXWhisper*, int) { ++progress; };
    whisper.OnFinish = [&](TFMXWhisper*) { finished = true; };
    whisper.TranscribeBuffer(speech);
    ASSERT_TRUE(ServeUiUntil([&] { return computing.load(); }, kRunTimeout));

    const auto stopping = Clock::now();
    whisper.SetActive(false);
    const double took = Seconds(Clock::now() - stopping);
    RecordProperty(std::string("StopSeconds_") + language, std::to_string(took));
    EXPECT_LT(took, pass / 3) << "stopping took " << took << " s, a whole pass " << pass << " s";
    EXPECT_FALSE(whisper.Running());
    EXPECT_EQ(segments, 0);
    EXPECT_EQ(whisper.LastError(), "");
    if (std::string(language) == "auto") {
      EXPECT_EQ(progress, 0);  // stopped in language detection, before the window's progress
    }
  }
}

// A chunk stopped by OnAbort in the middle of a pass raises no segment and no error; the same
// live loop recognises the next chunk as if nothing had happened.
TEST(WhisperAbort, TheLoopGoesOnAfterAChunkStoppedMidPass) {
  TFMXWhisper whisper;
  whisper.SetModel(test::TestWhisperModel().string());
  whisper.SetThreads(1);
  whisper.SetLanguage("en");
  whisper.SetActive(true);
  constexpr int kStopAtCheck = 4;  // encoder-begin, then the first steps of the pass
  std::atomic<int> checks{0};
  std::vector<std::string> texts;
  whisper.OnAbort = [&](TFMXWhisper*, bool& abort) { abort = ++checks == kStopAtCheck; };
  whisper.OnSegment = [&](TFMXWhisper*, TDateTime fromTime, TDateTime toTime, const std::string&,
                          const std::string& text) {
    texts.push_back(text);
    EXPECT_EQ(FormatSrtTime(fromTime), "00:00:00,000");
    EXPECT_EQ(FormatSrtTime(toTime), "00:00:03,000");
  };
  const std::vector<float> speech = Speech();
  whisper.TranscribeBuffer(speech);
  ASSERT_TRUE(ServeUiUntil([&] { return checks >= kStopAtCheck; }, kRunTimeout));
  whisper.TranscribeBuffer(speech);
  ASSERT_TRUE(ServeUiUntil([&] { return !texts.empty(); }, kRunTimeout));
  whisper.StopTranscribeBuffer();
  ASSERT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, kRunTimeout));
  EXPECT_EQ(texts, std::vector<std::string>{" lumen"});
  EXPECT_EQ(whisper.LastError(), "");
}

}  // namespace
}  // namespace lumenote
