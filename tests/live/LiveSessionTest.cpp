// The live pipeline of the session with no window: converter buffers to recogniser chunks,
// segments to transcript lines, gathered text to translations made on the translation worker,
// the order in which lines are handed out, the switches and the debug lines. Real components:
// the converter decoding a real file, the recogniser with the generated whisper model, the
// shared translator with the generated NLLB model.

#include "app/live/LiveSession.h"

#include "app/live/LivePreferences.h"
#include "history/HistoryModel.h"
#include "platform/UiThread.h"
#include "store/Setting.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::TDebugCapture;
using test::WaitFor;

const std::vector<std::string> kPipelineLines = {"audio size", "transcribe:", "translate"};

std::string Words(const std::string& stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + stem + std::to_string(i);
  return text;
}

class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSetting().SetTranscribeBufferDuration(7);
    AppSetting().SetTranslationTh(18);
    AppSetting().SetSourceLang("eng_Latn");
    AppSetting().SetTargetLang("fra_Latn");
    AppSetting().SetFontSize(21);
    AppSetting().SetFontColor(0xFFFFFF00);
    AppSetting().SetTransFontSize(23);
    AppSetting().SetTransFontColor(0xFFF5F5F5);
    session.OnLine = [this](TLiveSession*, const TLiveLine& line) { lines.push_back(line); };
    session.SetStatusLine(&status);
    session.ActivateTranslator();
  }
  std::string Status(TStatusCause cause) const {
    const TStatusMessage* message = status.Find(cause);
    return message != nullptr ? message->Text : std::string();
  }

  void Segment(const std::string& text) { session.wisTranSegment(&session.wisTran, 0, 0, "en", text); }
  bool TranslationsSettle() { return WaitFor([&] { return session.PendingTranslations() == 0; }, 60s); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TSubtitle& line : lines) texts.push_back((line.Transcribe ? "S:" : "T:") + line.Text);
    return texts;
  }

  test::TInstalledCatalogue catalogue;
  TStatusLine status;
  TLiveSession session;
  std::vector<TLiveLine> lines;
};

TDateTime Seconds(double s) { return s / kSecondsPerDay; }

TEST_F(LiveSession, FiftyFiveBuffersOf4096BytesGiveTheRecogniserItsFirstChunk) {
  session.ActivateRecogniser(test::TestWhisperModel().string());
  session.wisTran.SetThreads(1);
  std::vector<int16_t> tone(2048);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  TDebugCapture debug;
  for (int i = 1; i <= 54; ++i) session.cnvRadioAudioBuffer(&session.cnvRadio, tone.data(), 4096);
  EXPECT_EQ(session.samples().size(), 110592u);
  EXPECT_FALSE(session.wisTran.Running()) << "handed over before the duration was exceeded";
  session.cnvRadioAudioBuffer(&session.cnvRadio, tone.data(), 4096);
  EXPECT_TRUE(session.samples().empty());
  EXPECT_TRUE(session.wisTran.Running()) << "the 55th buffer (112640 samples) starts recognition";
  session.cnvRadioAudioBuffer(&session.cnvRadio, tone.data(), 4095);  // odd: 2047 samples
  ASSERT_EQ(session.samples().size(), 2047u);
  EXPECT_EQ(session.samples()[0], static_cast<float>(tone[0] / 32678.0));
  EXPECT_EQ(session.samples()[100], static_cast<float>(tone[100] / 32678.0));
  session.Shutdown();
  const auto written = debug.Lines({"audio size"});
  std::vector<std::string> expected(55, "audio size 4096");
  expected.push_back("audio size 4095");
  EXPECT_EQ(written, expected);
}

TEST_F(LiveSession, TranslationLineComesBeforeTheTranscriptOfTheSegmentThatCompletedIt) {
  TDebugCapture debug;
  Segment(Words("a", 10));
  Segment(Words("b", 8));  // 18 words: not yet
  EXPECT_EQ(session.PendingTranslations(), 0);
  EXPECT_EQ(session.TranscribeText(), " " + Words("a", 10) + " " + Words("b", 8));
  Segment("c");  // 19 words: handed to the worker, the gathered text emptied at once
  EXPECT_EQ(session.PendingTranslations(), 1);
  EXPECT_EQ(session.TranscribeText(), "");
  Segment("later");
  EXPECT_EQ(session.TranscribeText(), " later");
  // The UI thread has not been served: the translation cannot have come back yet, and the
  // transcript lines of "c" and "later" wait behind it.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"S:" + Words("a", 10), "S:" + Words("b", 8)}));

  ASSERT_TRUE(TranslationsSettle());
  const std::string gathered = " " + Words("a", 10) + " " + Words("b", 8) + " c";
  const std::string translation = dmApp().transLang.Translate(gathered);
  ASSERT_FALSE(translation.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"S:" + Words("a", 10), "S:" + Words("b", 8),
                                               "T:" + translation, "S:c", "S:later"}));
  EXPECT_EQ(lines[0].Color, 0xFFFFFF00u);
  EXPECT_EQ(lines[0].FontSize, 21);
  EXPECT_EQ(lines[2].Color, 0xFFF5F5F5u);
  EXPECT_EQ(lines[2].FontSize, 23);
  EXPECT_EQ(debug.Lines(kPipelineLines),
            (std::vector<std::string>{"transcribe: " + Words("a", 10),
                                      "transcribe: " + Words("a", 10) + " " + Words("b", 8),
                                      "transcribe:" + gathered, "transcribe: later",
                                      "translate:" + translation}));
}

// With "Transcript lines at once", no transcript line waits for a translation, and the texts
// handed over while the worker is busy join into one translation instead of queueing.
TEST_F(LiveSession, LinesAtOnceDrawTranscriptsWithoutWaitingAndJoinTextsWaitingForTheTranslator) {
  TPreferences preferences;
  preferences.Set(kTranscriptLinesAtOnce, true);
  session.ApplyPreferences(preferences);
  const std::string a = Words("a", 19), b = Words("b", 19), c = Words("c", 19);
  Segment(a);  // handed over; the worker cannot take it before the UI thread is served
  ASSERT_TRUE(WaitFor([&] { return !session.TranslationWaiting(); }, 60s)) << "taken by the worker";
  Segment(b);  // the worker is busy with a: b waits
  Segment(c);  // and c joins it
  EXPECT_EQ(session.PendingTranslations(), 2);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"S:" + a, "S:" + b, "S:" + c})) << "drawn at once";

  ASSERT_TRUE(TranslationsSettle());
  const std::string first = dmApp().transLang.Translate(" " + a);
  const std::string joined = dmApp().transLang.Translate(" " + b + " " + c);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"S:" + a, "S:" + b, "S:" + c, "T:" + first, "T:" + joined}));

  Segment(a);  // an idle translator: a text of its own again
  ASSERT_TRUE(TranslationsSettle());
  EXPECT_EQ(Texts().back(), "T:" + first);
}

// Segments with known times in two chunks: each transcript line sits at its chunk's start plus
// its own times, the translation spans the segments it translates, and the history's SRT export
// shows exactly these times.
TEST_F(LiveSession, LinesCarryTheirPlaceOnTheStationsTimelineIntoTheSrtExport) {
  THistoryModel history;
  history.StartStation("Test", Now());
  session.OnLine = [&](TLiveSession*, const TLiveLine& line) {
    lines.push_back(line);
    history.AddLine(line.Transcribe ? THistoryKind::hkTranscript : THistoryKind::hkTranslation, Now(), line.From,
                    line.To, line.Text);
  };
  // The first chunk starts with the station; the second after 112640 samples (7.04 s).
  session.ChunkSegment(0, Seconds(0.5), Seconds(2), Words("a", 10));
  session.ChunkSegment(0, Seconds(2), Seconds(6.25), Words("b", 9));  // 19 words: translated
  session.ChunkSegment(112640, Seconds(0.3), Seconds(1.5), "c");
  ASSERT_TRUE(TranslationsSettle());
  ASSERT_EQ(Texts().size(), 4u);
  EXPECT_EQ(Texts()[1].substr(0, 2), "T:");

  std::vector<std::string> times;
  std::istringstream srt(history.History().SrtText());
  for (std::string line; std::getline(srt, line);) {
    if (line.find(" --> ") != std::string::npos) times.push_back(line.substr(0, line.find('\r')));
  }
  EXPECT_EQ(times, (std::vector<std::string>{"00:00:00,500 --> 00:00:02,000",    // a
                                             "00:00:00,500 --> 00:00:06,250",    // the translation of a and b
                                             "00:00:02,000 --> 00:00:06,250",    // b
                                             "00:00:07,340 --> 00:00:08,540"}));  // c, in the second chunk
}

TEST_F(LiveSession, SwitchesDecideWhatIsGatheredTranslatedAndHandedOut) {
  struct Case {
    bool transcribe, translate;
    int translations;
  };
  const Case cases[] = {{true, true, 2}, {false, true, 2}, {true, false, 0}, {false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transcribe " << c.transcribe << " translate " << c.translate);
    lines.clear();
    session.SetTranscribe(c.transcribe);
    session.SetTranslate(c.translate);
    for (int i = 0; i < 2; ++i) {
      Segment(Words("w", 19));
      // Off: nothing gathers beyond the latest segment; on: 19 words go at once.
      EXPECT_EQ(session.TranscribeText(), "");
    }
    ASSERT_TRUE(TranslationsSettle());
    int transcripts = 0, translations = 0;
    for (const TLiveLine& line : lines) (line.Transcribe ? transcripts : translations)++;
    EXPECT_EQ(transcripts, 2) << "every segment gives a transcript line, shown or not";
    EXPECT_EQ(translations, c.translations);
  }
  // Turned on again, gathering starts with the next segment.
  session.SetTranslate(false);
  Segment(Words("x", 10));
  session.SetTranslate(true);
  Segment(Words("y", 10));
  EXPECT_EQ(session.TranscribeText(), " " + Words("y", 10));
}

TEST_F(LiveSession, TranslatorErrorsAreWrittenOnceAndTheirTextIsDropped) {
  struct Case {
    const char* source;
    const char* target;
    std::string written;  // the whole line, or its start for the library's own reason
    bool whole;
  };
  const Case cases[] = {
      {"eng_Latn", "xxx_Xxxx", "translate failed: ", false},  // a refused code
      {"", "fra_Latn", "translate failed: No Source Lang specified", true},
      {"eng_Latn", " ", "translate failed: No Target Lang specified", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    lines.clear();
    session.SetTranslatorLanguages(c.source, c.target);
    TDebugCapture debug;
    EXPECT_NO_THROW(Segment(Words("w", 19)));
    EXPECT_NO_THROW(Segment("next"));
    ASSERT_TRUE(TranslationsSettle());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"S:" + Words("w", 19), "S:next"}));
    const auto written = debug.Lines({"translate"});
    ASSERT_EQ(written.size(), 1u) << "written once";
    EXPECT_EQ(c.whole ? written[0] : written[0].substr(0, c.written.size()), c.written);
    // The status line gives the same reason.
    EXPECT_EQ(Status(scTranslation), "Translation failed: " + written[0].substr(std::string("translate failed: ").size()));
    EXPECT_EQ(session.TranscribeText(), " next") << "the failed text is dropped, not kept";
    Segment("flush");
    session.SetTranslate(false);
    Segment("clear");
    session.SetTranslate(true);
  }
  // The worker carries on once the languages are right again.
  session.SetTranslatorLanguages("eng_Latn", "fra_Latn");
  lines.clear();
  Segment(Words("v", 19));
  ASSERT_TRUE(TranslationsSettle());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].Transcribe);
  EXPECT_EQ(status.Find(scTranslation), nullptr) << "a translation that succeeds clears the failure";
}

// The recogniser held on the UI thread (its progress events wait for it) while chunks keep
// coming: it skips older audio, which the status line says, until a hand-off skips nothing.
TEST_F(LiveSession, ARecogniserThatFallsBehindIsSaidUntilItKeepsUpAgain) {
  AppSetting().SetTranscribeBufferDuration(1);
  session.ActivateRecogniser(test::TestWhisperModel().string());
  session.wisTran.SetThreads(1);
  session.wisTran.SetLiveBacklogLimit(1);
  int chunksBegun = 0;
  session.wisTran.OnProgress = [&](TFMXWhisper*, int percent) { chunksBegun += percent == 0 ? 1 : 0; };
  std::vector<int16_t> tone(2048);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  auto handOff = [&] {  // one chunk of 16384 samples (just over a second)
    for (int i = 0; i < 8; ++i) session.cnvRadioAudioBuffer(&session.cnvRadio, tone.data(), 4096);
  };
  for (int i = 0; i < 4 && Status(scRecogniser).empty(); ++i) handOff();
  ASSERT_EQ(Status(scRecogniser).rfind("Captions fell behind: ", 0), 0u) << Status(scRecogniser);
  EXPECT_GT(session.wisTran.LiveSamplesSkipped(), 0);
  // Served, the loop takes what is pending with its next chunk, and a hand-off after a chunk has
  // begun fits (the first chunk to begin may be the one held all along).
  for (int i = 0; i < 5 && status.Find(scRecogniser) != nullptr; ++i) {
    const int begun = chunksBegun;
    ASSERT_TRUE(WaitFor([&] { return chunksBegun > begun; }, 60s));
    handOff();
  }
  EXPECT_EQ(status.Find(scRecogniser), nullptr);
  session.Shutdown();
}

// The live converter ending on its own says why (once); one the session stopped says nothing.
TEST_F(LiveSession, CaptionsThatStopOnTheirOwnSayWhyAndAStoppedStationSaysNothing) {
  test::TempDir work;
  test::TWorkingDirectory cwd(work.path());
  std::vector<std::string> reasons;
  session.OnCaptionsStopped = [&](TLiveSession*, const std::string& reason) { reasons.push_back(reason); };
  struct Case {
    std::string address;
    std::string reason;  // a part of it
  };
  const Case cases[] = {
      {test::RefusingAddress(), "Connection refused"},
      {test::SpeechWav16kMono().string(), "the stream ended"},
      {"  ", "The station has no address"},
  };
  AppSetting().SetTranscribeBufferDuration(1000);  // gather only
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    reasons.clear();
    session.SetCurrentUrl(c.address);
    session.StartConverter();
    ASSERT_TRUE(WaitFor([&] { return !reasons.empty() && session.cnvRadio.State() == csNone; }, 60s));
    WaitFor([] { return false; }, 200ms);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
  }
  reasons.clear();
  test::TSilentServer silent;  // a station that never sends: the converter waits until stopped
  session.SetCurrentUrl(silent.Url());
  session.StartConverter();
  ASSERT_TRUE(WaitFor([&] { return silent.Accepted() > 0; }, 30s));
  session.StopStation();
  ASSERT_TRUE(WaitFor([&] { return session.cnvRadio.State() == csNone; }, 30s));
  WaitFor([] { return false; }, 200ms);
  EXPECT_TRUE(reasons.empty()) << reasons[0];
}

TEST_F(LiveSession, StartConverterDecodesTheStreamToCaptureWavAndHandsOverEveryBuffer) {
  test::TempDir work;
  std::optional<test::TWorkingDirectory> cwd(work.path());
  AppSetting().SetTranscribeBufferDuration(1000);  // gather only: no chunk reaches the recogniser
  session.SetCurrentUrl(test::SpeechWav16kStereo().string());
  TDebugCapture debug;
  session.StartConverter();
  EXPECT_EQ(session.cnvRadio.InputFiles().Lines(), std::vector<std::string>{session.currentUrl()});
  EXPECT_EQ(session.cnvRadio.OutputFiles().Lines(), std::vector<std::string>{"capture.wav"});
  EXPECT_EQ(session.cnvRadio.ConvertOptions().AudioOptions().AudioChannels(), 1);
  EXPECT_EQ(session.cnvRadio.ConvertOptions().AudioOptions().AudioSampleRate(), 16000);
  EXPECT_EQ(session.cnvRadio.ConvertOptions().AudioOptions().AudioSampleFmt(), sfS16);
  const bool ended = WaitFor([&] { return session.cnvRadio.State() == csNone; }, 60s);
  const auto written = debug.Lines({"audio size"});
  cwd.reset();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(written.empty());
  uint64_t bytes = 0;
  for (const std::string& line : written) bytes += std::stoull(line.substr(std::string("audio size ").size()));
  const test::TWavInfo wav = test::ReadWavInfo(work / "capture.wav");
  EXPECT_TRUE(wav.Complete);
  EXPECT_EQ(wav.SampleRate, 16000);
  EXPECT_EQ(wav.Channels, 1);
  EXPECT_EQ(wav.BitsPerSample, 16);
  EXPECT_EQ(wav.DataBytes, bytes);
  EXPECT_EQ(session.samples().size(), bytes / 2);
}

}  // namespace
}  // namespace lumenote
