// The voice gate on real sound with known boundaries: recorded speech (whisper.cpp's jfk.mp3,
// read speech of Debian's pocketsphinx-testdata) spliced with silence, generated chords and noise
// of known lengths, fed in live chunks; and the live recogniser with the gate on.
#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/VoiceGate.h"
#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace lumenote {
namespace {

// Sample rate used throughout; the decoded fixtures are 16 kHz mono as well.
constexpr int kRate = 16000;
// 112640 / 16000 = 7.04 s, which is why the live test builds 7.04-second chunks.
constexpr size_t kChunk = 112640;  // what the live pipeline hands over with a 7 s buffer
const char* const kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/";

std::vector<float> Silence(double seconds) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  // The fixed seed makes every call of the same length return identical hiss.
  std::mt19937 random(7);
  std::normal_distribution<float> hiss(0.0f, 0.0005f);  // a quiet line, not digital zero
  for (float& s : out) s = hiss(random);
  return out;
}

// Triads with their overtones, a new chord every second, each with a short attack.
std::vector<float> Chords(double seconds) {
  // Triads are cycled by whole seconds: second t uses row floor(t) mod 4, so second 5 uses row 1.
  static const double kTriads[][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                      {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto& triad = kTriads[static_cast<size_t>(t) % 4];
    const double inChord = t - std::floor(t);
    // The level rises linearly over the first 30 ms and then decays as exp(-1.5 s); for example,
    // 15 ms into a chord it is 0.5 × exp(-0.0225) ≈ 0.49.
    const double envelope = std::min(1.0, inChord / 0.03) * std::exp(-1.5 * inChord);
    double v = 0;
    for (double f : triad)
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * t) / (h * h);
    // Three tones whose weights sum to about 1.42 peak near 4.27, which the 0.08 factor brings to
    // about 0.34.
    out[i] = static_cast<float>(0.08 * envelope * v);
  }
  return out;
}

std::vector<float> Noise(double seconds, float level) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  // A seed different from Silence's keeps the noise independent of the hiss, and it is
  // reproducible between runs.
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, level);
  for (float& s : out) s = noise(random);
  return out;
}

std::vector<float> Mixed(std::vector<float> a, const std::vector<float>& b) {
  // Only the shorter length is summed: a longer a keeps its tail unchanged, and b's extra samples
  // are ignored.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
  return a;
}

// Builds the test signal and, in parallel, the ground truth of where the recorded speech lies, in
// sample indices.
struct TSplice {
  std::vector<float> Samples;
  std::vector<TSpeechStretch> Speech;  // where the recorded speech lies
  void Add(const std::vector<float>& part, bool speech) {
    // The range starts at the length before insertion and ends after the part, so it must be
    // recorded before the samples are appended.
    if (speech) Speech.push_back({static_cast<int64_t>(Samples.size()), static_cast<int64_t>(Samples.size() + part.size())});
    Samples.insert(Samples.end(), part.begin(), part.end());
  }
};

// Sums the pairwise intersections; for example, {0,100} against {50,200} adds min(100,200) −
// max(0,50) = 50. This equals the shared length only while the stretches within each list are
// disjoint.
int64_t Overlap(const std::vector<TSpeechStretch>& a, const std::vector<TSpeechStretch>& b) {
  int64_t total = 0;
  for (const auto& x : a)
    for (const auto& y : b) total += std::max<int64_t>(0, std::min(x.End, y.End) - std::max(x.First, y.First));
  return total;
}

int64_t Length(const std::vector<TSpeechStretch>& stretches) {
  int64_t total = 0;
  for (const auto& s : stretches) total += s.Length();
  return total;
}

class VoiceGate : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = test::VoiceDetectorModel();
    // GTEST_SKIP in SetUp skips the test body; both the detector model and pocketsphinx-testdata
    // are required.
    if (model_.empty() || !std::filesystem::exists(model_)) GTEST_SKIP() << "no voice detector model in tests/models";
    if (!std::filesystem::exists(kLibrivox)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  }
  // The mp3 is decoded by ffmpeg once and cached under "jfk".
  std::vector<float> Jfk() { return test::DecodedMono16k(test::WhisperSourceDir() / "samples/jfk.mp3", "jfk"); }
  // number selects one file of the read book, and its decoded samples are cached under "librivox-"
  // followed by number.
  std::vector<float> Read(const char* number) {
    return test::DecodedMono16k(std::string(kLibrivox) + "sense_and_sensibility_01_austen_64kb-" + number + ".wav",
                                std::string("librivox-") + number);
  }
  std::filesystem::path model_;
};

// Twelve parts: five of recorded speech and seven of hiss, chords, noise or chords with noise,
// each non-speech part lasting several seconds.
TEST_F(VoiceGate, PassesTheSpeechOfASpliceAndHoldsBackSilenceChordsAndNoise) {
  TSplice splice;
  splice.Add(Silence(4), false);
  splice.Add(Jfk(), true);
  splice.Add(Chords(12), false);
  splice.Add(Read("0870"), true);
  splice.Add(Noise(8, 0.05f), false);
  splice.Add(Read("0880"), true);
  splice.Add(Mixed(Chords(10), Noise(10, 0.02f)), false);
  splice.Add(Silence(5), false);
  splice.Add(Read("0890"), true);
  splice.Add(Chords(9), false);
  splice.Add(Read("0920"), true);
  splice.Add(Noise(6, 0.1f), false);

  TVoiceGate gate(model_.string());
  std::vector<TSpeechStretch> passed;
  // One gate takes the splice in consecutive live-sized chunks, so its state carries across them;
  // the last chunk may be shorter.
  for (size_t at = 0; at < splice.Samples.size(); at += kChunk) {
    const std::vector<float> chunk(splice.Samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   splice.Samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + kChunk, splice.Samples.size())));
    for (const auto& s : gate.SpeechIn(chunk, {}))
      passed.push_back({s.First + static_cast<int64_t>(at), s.End + static_cast<int64_t>(at)});
  }
  const int64_t speech = Length(splice.Speech);
  const int64_t rest = static_cast<int64_t>(splice.Samples.size()) - speech;
  const int64_t speechPassed = Overlap(passed, splice.Speech);
  // Passed samples that lie outside the known speech count against the gate.
  const int64_t restPassed = Length(passed) - speechPassed;
  // For example, if 28.5 s of 30 s of speech pass, speechShare is 0.95.
  const double speechShare = static_cast<double>(speechPassed) / speech;
  const double restShare = static_cast<double>(restPassed) / rest;
  RecordProperty("speech_passed", std::to_string(speechShare));
  RecordProperty("rest_passed", std::to_string(restShare));
  // At 16 kHz, 16 samples make one millisecond, so dividing by 16 reports milliseconds.
  EXPECT_GE(speechShare, 0.90) << speechPassed / 16 << " ms of " << speech / 16 << " ms of speech passed";
  EXPECT_LE(restShare, 0.05) << restPassed / 16 << " ms of " << rest / 16 << " ms of the rest passed";
  std::printf("voice gate: %.1f %% of %.1f s of speech passed, %.1f %% of %.1f s of the rest\n", 100 * speechShare,
              speech / 16000.0, 100 * restShare, rest / 16000.0);
}

TEST_F(VoiceGate, KeepsItsStateAcrossChunksAndForgetsItForANewStream) {
  const auto jfk = Jfk();
  // before is the first 3 s of jfk, and next is seconds 3 to 5.
  const std::vector<float> before(jfk.begin(), jfk.begin() + 3 * kRate);
  const std::vector<float> next(jfk.begin() + 3 * kRate, jfk.begin() + 5 * kRate);
  TVoiceGate fresh(model_.string());
  fresh.SpeechIn(next, {});
  // alone holds the per-window values of a gate that has heard only next.
  const auto alone = fresh.Probabilities();

  TVoiceGate gate(model_.string());
  gate.SpeechIn(before, {});
  gate.SpeechIn(next, {});
  const auto afterSpeech = gate.Probabilities();
  // The same chunk yields the same number of windows whatever came before it.
  ASSERT_EQ(afterSpeech.size(), alone.size());
  // The chunk's windows hear what came before it.
  float carried = 0;
  // The summed absolute difference over all windows must exceed 0.05, showing that the earlier 3 s
  // changed the outcome.
  for (size_t i = 0; i < alone.size(); ++i) carried += std::abs(afterSpeech[i] - alone[i]);
  EXPECT_GT(carried, 0.05f);
  // After StartStream, the same chunk must give what a fresh gate gave, within 1e-5 per window.
  gate.StartStream();
  gate.SpeechIn(next, {});
  const auto forgotten = gate.Probabilities();
  for (size_t i = 0; i < alone.size(); ++i) EXPECT_NEAR(forgotten[i], alone[i], 1e-5f) << "window " << i;

  // Stretches lie within their chunk; silence and an empty chunk hold none.
  gate.StartStream();
  for (const auto& s : gate.SpeechIn(next, {})) {
    EXPECT_GE(s.First, 0);
    EXPECT_LE(s.End, static_cast<int64_t>(next.size()));
  }
  gate.StartStream();
  EXPECT_TRUE(gate.SpeechIn(Silence(3), {}).empty());
  // Three seconds of hiss yield no stretches, and an empty chunk yields none either.
  EXPECT_TRUE(gate.SpeechIn({}, {}).empty());
}

TEST_F(VoiceGate, AMissingOrBrokenModelIsAClearError) {
  // A path that does not exist must raise EWhisperError at construction.
  EXPECT_THROW(TVoiceGate("/nonexistent/ggml-silero.bin"), EWhisperError);
  test::TempDir dir;
  test::WriteFileBytes(dir / "broken.bin", "not a model");
  try {
    TVoiceGate gate((dir / "broken.bin").string());
    FAIL() << "a broken model loaded";
  } catch (const EWhisperError& e) {
    // The error text must name the file, here "broken.bin".
    EXPECT_NE(std::string(e.what()).find("broken.bin"), std::string::npos) << e.what();
  }
}

// The live recogniser with the gate: music costs no recognition and raises nothing; the stretches
// of a speech chunk are recognised each with its own place on the timeline.
TEST_F(VoiceGate, TheLiveRecogniserRunsOnlyOnSpeechAndEachStretchKeepsItsPlace) {
  using namespace std::chrono_literals;
  // The order matters: the model and voice model are set before SetActive, and the gate is
  // switched on only after its load is confirmed.
  TFMXWhisper whisper;
  whisper.SetModel(test::TestWhisperModel().string());
  whisper.SetVoiceModel(model_.string());
  whisper.SetThreads(2);
  whisper.SetActive(true);
  ASSERT_TRUE(whisper.VoiceGateLoaded()) << whisper.VoiceGateError();
  whisper.SetVoiceGate(true);
  std::set<int64_t> segmentStarts;
  whisper.OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
    // The set keeps each chunk start once, however many segments a stretch yields.
    segmentStarts.insert(sender->LiveChunkStart());
  };
  std::atomic<int> done{0};
  whisper.OnLiveChunkDone = [&](const TFMXWhisper::TLiveChunkReport&) { ++done; };
  int64_t handed = 0;
  // Waits until the chunk-done counter rises past its value before the hand-over; handed ends as
  // the absolute sample position where the next chunk will begin.
  const auto hand = [&](const std::vector<float>& chunk) {
    const int before = done;
    whisper.TranscribeBuffer(chunk);
    handed += static_cast<int64_t>(chunk.size());
    ASSERT_TRUE(ServeUiUntil([&] { return done > before; }, 120s));
  };
  // A separate gate, fed the same chunks in the same order, gives the stretches against which the
  // recogniser's counters and segment starts are checked.
  TVoiceGate reference(model_.string());  // the same detector over the same chunks
  const auto music = Chords(7.04);
  const auto noisyMusic = Mixed(Chords(7.04), Noise(7.04, 0.03f));
  for (const auto* chunk : {&music, &noisyMusic}) {
    EXPECT_TRUE(reference.SpeechIn(*chunk, {}).empty());
    hand(*chunk);
  }
  auto counters = whisper.LiveCounters();
  // Two music chunks were handed over; both must count as without speech and lead to no
  // recognition and no segment.
  EXPECT_EQ(counters.Chunks, 2);
  EXPECT_EQ(counters.ChunksWithoutSpeech, 2);
  EXPECT_EQ(counters.Recognitions, 0);
  EXPECT_TRUE(segmentStarts.empty());

  // 3 s of hiss followed by the first 4 s of jfk: 48000 + 64000 = 112000 samples.
  std::vector<float> speech = Silence(3);
  const auto jfk = Jfk();
  speech.insert(speech.end(), jfk.begin(), jfk.begin() + 4 * kRate);
  // After two chunks of 112640 samples, this is 225280.
  const int64_t speechStart = handed;
  const auto stretches = reference.SpeechIn(speech, {});
  ASSERT_FALSE(stretches.empty());
  // At least 32000 samples of the 48000 of leading hiss must be left out.
  EXPECT_GE(stretches.front().First, 2 * kRate);  // the silence before the speech is left out
  hand(speech);
  counters = whisper.LiveCounters();
  // Exactly one recognition is expected for each stretch the reference gate finds.
  EXPECT_EQ(counters.Recognitions, static_cast<int64_t>(stretches.size()));
  int64_t stretchSamples = 0;
  std::set<int64_t> stretchStarts;
  for (const auto& stretch : stretches) {
    stretchSamples += stretch.Length();
    // The absolute start of each stretch is the position LiveChunkStart must report for a segment
    // of that stretch.
    stretchStarts.insert(speechStart + stretch.First);
  }
  // Only the samples inside stretches are recognised, not the whole 112000.
  EXPECT_EQ(counters.SamplesRecognised, stretchSamples);
  EXPECT_FALSE(segmentStarts.empty());  // the random model says something about speech
  for (int64_t start : segmentStarts) EXPECT_TRUE(stretchStarts.count(start)) << start;

  // Without the gate the whole chunk is recognised from its first sample.
  whisper.SetVoiceGate(false);
  segmentStarts.clear();
  // 225280 + 112000 = 337280, the absolute start of this chunk.
  const int64_t ungatedStart = handed;
  hand(music);
  // With the gate off, the whole chunk is one recognition, so the count rises by exactly 1.
  EXPECT_EQ(whisper.LiveCounters().Recognitions, counters.Recognitions + 1);
  EXPECT_FALSE(segmentStarts.empty());
  for (int64_t start : segmentStarts) EXPECT_EQ(start, ungatedStart);
  whisper.StopTranscribeBuffer();
  ServeUiUntil([&] { return !whisper.Running(); }, 30s);
}

// The gaps are 50 (100 to 150), 700 (300 to 1000) and 50 (1200 to 1250): a limit of 60 joins the
// two gaps of 50, and a limit of 10 joins none.
TEST(VoiceGateStretches, CloseStretchesAreJoined) {
  const std::vector<TSpeechStretch> in{{0, 100}, {150, 300}, {1000, 1200}, {1250, 1260}};
  EXPECT_EQ(JoinCloseStretches(in, 60), (std::vector<TSpeechStretch>{{0, 300}, {1000, 1260}}));
  EXPECT_EQ(JoinCloseStretches(in, 10), in);
}

}  // namespace
}  // namespace lumenote
