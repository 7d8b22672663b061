// The live captions' preferences as the session hands them to the recogniser: the spoken
// language (detected for every chunk, or fixed), the encoder sized to the chunk, and every
// preference off leaving the recogniser as it was.
#include "app/live/LivePreferences.h"
#include "app/live/LiveSession.h"

#include "platform/UiThread.h"
#include "speech/WaveReader.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

// Fixture whose catalogue member is declared before the session, so the catalogue is built before
// the session and destroyed after it.
class LiveTuning : public ::testing::Test {
 protected:
  // Recognises one chunk of speech and answers how many runs had whisper detect the language.
  int64_t DetectionsForOneChunk() {
    const TWaveReader reader(test::SpeechWav16kMono().string());
    // Counters are compared before and after the run, so recognitions and detections from an
    // earlier table row are not counted again.
    const auto before = session.wisTran.LiveCounters();
    std::atomic<int> done{0};
    // The wait below polls this counter while it serves the UI queue; any finished chunk ends the
    // wait.
    session.wisTran.OnLiveChunkDone = [&](const TFMXWhisper::TLiveChunkReport&) { ++done; };
    session.wisTran.TranscribeBuffer(MonoSamples16(*reader.DataChunk()));
    EXPECT_TRUE(ServeUiUntil([&] { return done > 0; }, 120s));
    session.wisTran.StopTranscribeBuffer();
    EXPECT_TRUE(ServeUiUntil([&] { return !session.wisTran.Running(); }, 30s));
    // The handler captures the local `done` by reference, so it is cleared before the method
    // returns and a later chunk cannot write to a dead stack variable.
    session.wisTran.OnLiveChunkDone = nullptr;
    const auto after = session.wisTran.LiveCounters();
    // Exactly one recognition, so the detection difference is the count for one chunk.
    EXPECT_EQ(after.Recognitions - before.Recognitions, 1);
    return after.LanguageDetections - before.LanguageDetections;
  }
  test::TInstalledCatalogue catalogue;
  TLiveSession session;
};

TEST_F(LiveTuning, DetectRunsLanguageDetectionAndAFixedLanguageDoesNot) {
  session.ActivateRecogniser(test::TestWhisperModel().string(), "");
  const struct {
    const char* preference;
    const char* whisperLanguage;
    int64_t detections;
  } rows[] = {{"detect", "", 1}, {"eng_Latn", "en", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.preference);
    TPreferences preferences;
    preferences.Set(kSpokenLanguage, row.preference);
    session.ApplyPreferences(preferences);
    EXPECT_EQ(session.wisTran.LiveLanguage(), row.whisperLanguage);
    EXPECT_EQ(DetectionsForOneChunk(), row.detections);
  }
  session.Shutdown();
}

TEST_F(LiveTuning, TheEncoderSizedToTheChunkHasAFloorAndEveryPreferenceOffIsTheRecogniserAsBefore) {
  session.ActivateRecogniser(test::TestWhisperModel().string(), "");
  TPreferences preferences;
  preferences.Set(kSkipMusicAndSilence, false);
  preferences.Set(kGuardAgainstLoops, false);
  // With every preference off, each recogniser setting checked below must keep the value it had
  // before the preferences were applied.
  session.ApplyPreferences(preferences);  // the rest are off by default
  EXPECT_FALSE(session.wisTran.VoiceGate());
  EXPECT_FALSE(session.wisTran.LoopGuards());
  EXPECT_FALSE(session.wisTran.SizeEncoderToChunk());
  EXPECT_FALSE(session.wisTran.MeasureThreads());
  EXPECT_FALSE(session.wisTran.KeepLiveThreads());
  EXPECT_EQ(session.wisTran.LiveLanguage(), "");
  EXPECT_EQ(session.wisTran.Threads(), 4);
  EXPECT_EQ(session.wisTran.FullParams().audio_ctx, 0);
  EXPECT_STREQ(session.wisTran.FullParams().language, "auto");
  // With the preference off, any chunk length gets context 0, the same as the full parameters'
  // audio_ctx.
  EXPECT_EQ(session.wisTran.LiveAudioContext(112640), 0);

  preferences.Set(kEncoderSizedToChunk, true);
  session.ApplyPreferences(preferences);
  const struct {
    size_t samples;
    int32_t context;
  } rows[] = {{16000, 500}, {112640, 500}, {16000 * 12, 632}, {16000 * 30, 1500}, {16000 * 40, 1500}};
  for (const auto& row : rows) EXPECT_EQ(session.wisTran.LiveAudioContext(row.samples), row.context) << row.samples;
  session.Shutdown();
}

}  // namespace
}  // namespace lumenote
