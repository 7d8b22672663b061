// Guards against looping text: the phrase cut on its own (a table of lines), and the live
// recogniser with the guards on and off over the random model, which loops readily.
#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/LoopGuard.h"
#include "speech/WaveReader.h"
#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

TEST(LoopGuard, APhraseRepeatedBackToBackKeepsOneCopy) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" Thank you. Thank you. Thank you. Thank you.", " Thank you."},
      {" I said thank you, thank you, thank you and left.", " I said thank you, and left."},
      {" the the the the the end", " the end"},
      {" no, no, no", " no, no, no"},  // a single word needs four copies
      {" We will go there. We will go there.", " We will go there. We will go there."},  // two copies stay
      {" A line without any loop in it.", " A line without any loop in it."},
      {"哈哈哈哈哈", "哈"},
      {"谢谢谢谢谢谢谢谢", "谢"},
      {"你好你好你好。", "你好。"},
      {"", ""},
      {" ... ... ... ...", " ... ... ... ..."},  // punctuation alone starts no phrase
      // A text of one word is cut by characters, but Latin letters and digits are spelling.
      {" 10000.", " 10000."},
      {" Woooow!", " Woooow!"},
      {"Sooooo", "Sooooo"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutRepeatedPhrases(c.in), c.out) << "in: " << c.in;
}

// The random model's segments for one chunk of speech, with the guards on or off.
std::vector<std::string> LiveTexts(TFMXWhisper& whisper, const std::vector<float>& chunk) {
  std::vector<std::string> texts;
  whisper.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string& text) {
    texts.push_back(text);
  };
  std::atomic<int> done{0};
  whisper.OnLiveChunkDone = [&](const TFMXWhisper::TLiveChunkReport&) { ++done; };
  whisper.TranscribeBuffer(chunk);
  EXPECT_TRUE(ServeUiUntil([&] { return done > 0; }, 120s));
  whisper.StopTranscribeBuffer();
  EXPECT_TRUE(ServeUiUntil([&] { return !whisper.Running(); }, 30s));
  whisper.OnSegment = nullptr;
  whisper.OnLiveChunkDone = nullptr;
  return texts;
}

TEST(LoopGuard, TheLiveRecogniserCutsLoopsAndWithTheGuardsOffIsUnchanged) {
  const TWaveReader reader(test::SpeechWav16kMono().string());
  const std::vector<float> chunk = MonoSamples16(*reader.DataChunk());
  TFMXWhisper whisper;
  whisper.SetModel(test::TestWhisperLoopingModel().string());
  whisper.SetThreads(2);
  whisper.SetActive(true);
  const auto untouched = LiveTexts(whisper, chunk);
  whisper.SetLoopGuards(true);
  const auto guarded = LiveTexts(whisper, chunk);
  whisper.SetLoopGuards(false);
  const auto off = LiveTexts(whisper, chunk);
  EXPECT_EQ(off, untouched) << "guards off: byte for byte";
  ASSERT_FALSE(untouched.empty());
  bool looped = false;
  for (const auto& text : untouched) looped = looped || CutRepeatedPhrases(text) != text;
  EXPECT_TRUE(looped) << "the looping model's line: " << untouched.front();
  ASSERT_FALSE(guarded.empty());
  for (const auto& text : guarded) {
    EXPECT_EQ(CutRepeatedPhrases(text), text);
    EXPECT_LT(text.size(), 40u) << text;
  }
  EXPECT_GT(whisper.LiveCounters().SegmentsCut, 0);
}

}  // namespace
}  // namespace lumenote
