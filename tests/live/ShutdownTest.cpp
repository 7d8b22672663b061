// Shutting down while everything runs: the live converter delivering, the recogniser in the
// middle of a chunk, a translation handed to the worker and a recording on. The recogniser stops
// at its next check, everything else within the window's two seconds of it, the recording's row
// is finished and its WAV complete, and the sanitizers see no thread touching freed objects.
//
// whisper.cpp checks the abort callback between its encoder and decoder passes, not inside
// them, so a pass under way is waited for: the two-second bound is on everything else, and the
// recogniser's share is printed beside the total.

#include "app/live/LiveSession.h"
#include "app/live/StationRecorder.h"

#include "platform/UiThread.h"
#include "store/Setting.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

TEST(LiveShutdown, EverythingRunningStopsWithinTwoSecondsAndTheRecordingIsKept) {
  TLocalStation station;
  station.Start();
  test::TempDir work;  // capture.wav and SDL's disk audio go here
  test::TWorkingDirectory cwd(work.path());
  test::TInstalledCatalogue catalogue;
  AppSetting().SetTranscribeBufferDuration(2);
  AppSetting().SetTranslationTh(18);
  AppSetting().SetSourceLang("eng_Latn");
  AppSetting().SetTargetLang("fra_Latn");

  auto recorder = std::make_unique<TStationRecorder>();
  recorder->SetFolder((work.path() / "Recordings").string() + "/");
  auto session = std::make_unique<TLiveSession>();
  session->ActivateTranslator();
  session->ActivateRecogniser(test::TestWhisperModel().string());
  session->wisTran.SetThreads(1);
  std::atomic<bool> recognising{false};
  session->wisTran.OnAbort = [&](TFMXWhisper*, bool&) { recognising = true; };
  std::atomic<int> linesOut{0};
  session->OnLine = [&](TLiveSession*, const TSubtitle&) { ++linesOut; };

  session->SetCurrentUrl(station.Mp3Url());
  session->StartStation();
  recorder->StartRecording(station.Mp3Url(), "Shutdown FM");
  ASSERT_TRUE(WaitFor([&] { return recognising.load(); }, 60s)) << "no chunk reached the recogniser";
  ASSERT_EQ(session->cnvRadio.State(), csRunning);
  ASSERT_EQ(recorder->cnvRecord.State(), csRunning);
  std::string words;
  for (int i = 0; i < 40; ++i) words += " word" + std::to_string(i);
  session->wisTranSegment(&session->wisTran, 0, 0, "en", words);
  EXPECT_EQ(session->PendingTranslations(), 1);

  const auto start = std::chrono::steady_clock::now();
  recorder->StopConverter();  // the window's order: both converters end while the recogniser stops
  session->Shutdown();
  recorder->Shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  const auto recogniser = session->ShutdownTimes().Recogniser;
  const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  std::printf("shutdown: %lld ms, of which the recogniser's abort, end and release %lld ms\n", ms(took), ms(recogniser));
  EXPECT_LT(took - recogniser, 2s) << "converters " << ms(session->ShutdownTimes().Converter) << " ms, translation "
                                   << ms(session->ShutdownTimes().Translation) << " ms, player "
                                   << ms(session->ShutdownTimes().Player) << " ms";
  EXPECT_FALSE(session->wisTran.Running());
  EXPECT_EQ(session->cnvRadio.State(), csNone);
  EXPECT_EQ(recorder->cnvRecord.State(), csNone);
  const int handedOut = linesOut;
  WaitFor([] { return false; }, 300ms);  // nothing arrives after the shutdown
  EXPECT_EQ(linesOut, handedOut);
  const std::string file = recorder->FileName();
  session.reset();
  recorder.reset();

  const auto rows = dmApp().QueryRecordings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].radio, "Shutdown FM");
  const test::TWavInfo wav = test::ReadWavInfo(file);
  EXPECT_TRUE(wav.Complete);
  EXPECT_GT(wav.Seconds(), 1.0);
}

}  // namespace
}  // namespace lumenote
