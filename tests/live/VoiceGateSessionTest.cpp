// The live session with the voice gate: a station of music (the local test station looping
// generated chords) makes no recognition and no line; without the detector model the session runs
// ungated and says so once on the status line.
#include "app/live/LivePreferences.h"
#include "app/live/LiveSession.h"

#include "platform/UiThread.h"
#include "store/Setting.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

class VoiceGateSession : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSetting().SetTranscribeBufferDuration(7);
    session.OnLine = [this](TLiveSession*, const TLiveLine& line) { lines.push_back(line); };
    session.SetStatusLine(&status);
  }
  test::TInstalledCatalogue catalogue;
  TStatusLine status;
  TLiveSession session;
  std::vector<TLiveLine> lines;
};

TEST_F(VoiceGateSession, AStationOfMusicMakesNoRecognitionAndNoLine) {
  const auto detector = test::VoiceDetectorModel();
  if (detector.empty()) GTEST_SKIP() << "no voice detector model in tests/models";
  TLocalStation::TOptions options;
  options.SourceFile = test::MusicWav();
  TLocalStation station(options);
  station.Start();
  session.ActivateRecogniser(test::TestWhisperModel().string(), detector.string());
  TPreferences preferences;  // every default: the gate on
  session.ApplyPreferences(preferences);
  ASSERT_TRUE(session.wisTran.VoiceGate());
  session.SetCurrentUrl(station.Mp3Url());
  session.StartConverter();
  // Two chunks of 7 s of the station, each judged by the gate.
  ASSERT_TRUE(ServeUiUntil([&] { return session.wisTran.LiveCounters().Chunks >= 2; }, 90s));
  const auto counters = session.wisTran.LiveCounters();
  EXPECT_EQ(counters.Recognitions, 0);
  EXPECT_EQ(counters.ChunksWithoutSpeech, counters.Chunks);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(status.Find(scVoiceGate), nullptr);
  session.Shutdown();
}

TEST_F(VoiceGateSession, WithoutTheDetectorItRunsUngatedAndSaysSoOnce) {
  session.ActivateRecogniser(test::TestWhisperModel().string(), "/nonexistent/ggml-silero-v6.2.0.bin");
  TPreferences preferences;
  session.ApplyPreferences(preferences);
  EXPECT_FALSE(session.wisTran.VoiceGateLoaded());
  // The loop guards are on by default, for the recogniser and the shared translator.
  EXPECT_TRUE(session.wisTran.LoopGuards());
  EXPECT_TRUE(dmApp().transLang.LoopGuards());
  session.SetCurrentUrl("");  // no station runs: only what the start says matters here
  session.StartConverter();
  const TStatusMessage* said = status.Find(scVoiceGate);
  ASSERT_NE(said, nullptr);
  EXPECT_NE(said->Text.find("Music and silence are not skipped"), std::string::npos) << said->Text;
  EXPECT_NE(said->Text.find("/nonexistent/ggml-silero-v6.2.0.bin"), std::string::npos) << said->Text;
  status.Clear(scVoiceGate);
  session.StartConverter();
  EXPECT_EQ(status.Find(scVoiceGate), nullptr) << "said once";
  // With the preference off nothing is said at all.
  TLiveSession quiet;
  TStatusLine quietStatus;
  quiet.SetStatusLine(&quietStatus);
  quiet.ActivateRecogniser(test::TestWhisperModel().string(), "/nonexistent/ggml-silero-v6.2.0.bin");
  preferences.Set(kSkipMusicAndSilence, false);
  preferences.Set(kGuardAgainstLoops, false);
  quiet.ApplyPreferences(preferences);
  EXPECT_FALSE(quiet.wisTran.LoopGuards());
  EXPECT_FALSE(dmApp().transLang.LoopGuards());
  quiet.StartConverter();
  EXPECT_EQ(quietStatus.Find(scVoiceGate), nullptr);
  session.Shutdown();
  quiet.Shutdown();
}

}  // namespace
}  // namespace lumenote
