// The live radio in the real window: the local test station's speech mount played through SDL's
// disk driver, the generated models transcribing and translating, the lines read back from what
// the platform shows; recording from the window; closing the window while everything runs.
#include "app/FormMain.h"
#include "media/player/SDLMixer.h"
#include "media/probe/AVProbe.h"
#include "platform/RuntimeFiles.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tests/app/WindowFixture.h"
#include "tests/speech/SpeechFixtures.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr TAlphaColor kTranscriptColor = 0xFFFFFF00;   // yellow
constexpr TAlphaColor kTranslationColor = 0xFF00FFFF;  // aqua
constexpr int kBufferSeconds = 3;
#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers, on a loaded machine, releasing the stopped chunk's whisper state and the
// model alone take over a second each; there the bound only catches a close that waits for a pass.
constexpr double kCloseBoundSeconds = 5.0;
#else
constexpr double kCloseBoundSeconds = 2.0;
#endif

// What the converter delivered while a station played, seen through a wrapper around the
// session's buffer handler.
struct TBufferLog {
  std::vector<int> sizes;        // bytes of each buffer, in order
  int firstHandOff = -1;         // the buffer after which the recogniser got its first samples
};

class LiveWindowTest : public test::StationWindowTest {
 protected:
  void SetUp() override {
    StationWindowTest::SetUp();
    // Two stations on the local server; short buffers and a low threshold, so that lines come
    // soon; two colours that the cover does not hold.
    WriteStations({{"Speech", Station().Mp3Url()}, {"Speech AAC", Station().AacUrl()}});
    TSetting setting;
    setting.SetTranscribeBufferDuration(kBufferSeconds);
    setting.SetTranslationTh(1);
    setting.SetFontColor(kTranscriptColor);
    setting.SetTransFontColor(kTranslationColor);
    setting.SetSourceLang("eng_Latn");
    setting.SetTargetLang("fra_Latn");
    setting.Save(RuntimePath(root_.path(), kSettingFile));
    // The device opens anew for this test (and writes what it plays into the test's folder).
    ASSERT_EQ(MixerDeviceUsers(), 0);
  }

  // The window's own start-up, then the recogniser on one compute thread: the tests share two
  // cores with other work, where more threads spinning in whisper.cpp only wait on each other.
  // A model file given here replaces the start-up's small model.
  TFormMain& CreateLiveWindow(const std::filesystem::path& model = {}) {
    TFormMain& form = CreateWindow();
    TFMXWhisper& recogniser = form.Live().wisTran;
    recogniser.SetActive(false);
    recogniser.SetThreads(1);
    if (!model.empty()) recogniser.SetModel(model.string());
    recogniser.SetActive(true);
    return form;
  }

  // Counts the lines the session hands to the window.
  void CountLines(TFormMain& form) {
    auto shown = form.Live().OnLine;
    form.Live().OnLine = [this, shown](TLiveSession* sender, const TLiveLine& line) {
      ++lines_;
      shown(sender, line);
    };
  }

  // Wraps the session's buffer handler as soon as the station's timer has started the live
  // converter, before the first buffer can be served.
  void WatchBuffers(TFormMain& form) {
    QObject::connect(form.tmrClear, &QTimer::timeout, form.tmrClear, [this, &form] {
      TAVConverter& converter = form.Live().cnvRadio;
      if (wrapped_ || !converter.OnAudioBuffer) return;
      wrapped_ = true;
      auto handler = converter.OnAudioBuffer;
      converter.OnAudioBuffer = [this, &form, handler](TObject* sender, const void* data, int32_t size) {
        const size_t before = form.Live().samples().size();
        handler(sender, data, size);
        buffers_.sizes.push_back(size);
        if (buffers_.firstHandOff < 0 && form.Live().samples().size() < before + static_cast<size_t>(size / 2)) {
          buffers_.firstHandOff = static_cast<int>(buffers_.sizes.size());
        }
      };
    });
  }

  static bool HasTranslationLine(TFormMain& form) {
    for (const TSubtitle& line : form.DanmakuView()->Lines()) {
      if (!line.Transcribe) return true;
    }
    return false;
  }

  // Picks a station of the list and waits until the player has started it.
  void PlayStation(TFormMain& form, int row) {
    form.lvDirItemClick(form.itemHome->lvDir->model()->index(row, 0));
    ASSERT_TRUE(test::RunEventsUntil([&] { return !form.itemHome->itemPlay->aiLoading->Running(); }, 30s))
        << "the player never started";
  }

  // The part of the screen image that shows the video view, and its top band.
  QRect ViewRect(TFormMain& form) const {
    TAVView* view = form.itemHome->itemPlay->AVView1;
    return QRect(view->mapTo(&form, QPoint(0, 0)), view->size());
  }
  static int CountColour(const QImage& image, const QRect& area, TAlphaColor colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++count;
      }
    }
    return count;
  }
  // Waits until the screen shows both colours in the top band of the view.
  bool BothColoursShown(TFormMain& form, QImage* shot) {
    return test::RunEventsUntil(
        [&] {
          QRect band = ViewRect(form);
          band.setHeight(band.height() / 2);
          *shot = GrabScreen();
          return CountColour(*shot, band, kTranscriptColor) > 20 &&
                 CountColour(*shot, band, kTranslationColor) > 20;
        },
        20s);
  }

  int lines_ = 0;
  bool wrapped_ = false;
  TBufferLog buffers_;
};

// The index of the buffer that first brings the gathered samples above the buffer length.
int ExpectedFirstHandOff(const std::vector<int>& sizes) {
  size_t samples = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    samples += static_cast<size_t>(sizes[i] / 2);
    if (samples > static_cast<size_t>(kBufferSeconds) * 16000) return static_cast<int>(i) + 1;
  }
  return -1;
}

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Where the "data" chunk of a RIFF WAVE file ends by its header, 0 when there is none.
size_t DataChunkEnd(const std::string& bytes) {
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = U32At(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) return at + 8 + size;
    at += 8 + size + (size % 2);
  }
  return 0;
}

double Rms(const std::string& pcm16) {
  double sum = 0;
  const size_t count = pcm16.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(pcm16[2 * i]) |
                                             (static_cast<uint8_t>(pcm16[2 * i + 1]) << 8));
    sum += static_cast<double>(sample) * sample;
  }
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

TEST_F(LiveWindowTest, APickedStationPlaysAndItsLinesAreDrawnOverTheCover) {
  TFormMain& form = CreateLiveWindow();
  CountLines(form);
  WatchBuffers(form);
  TPlayerPage& page = *form.itemHome->itemPlay;

  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemPlay);
  EXPECT_TRUE(page.aiLoading->Running());
  form.UpdateActions();
  EXPECT_FALSE(form.actRecord->isEnabled()) << "no recording while the station loads";
  ASSERT_TRUE(test::RunEventsUntil([&] { return !page.aiLoading->Running(); }, 30s)) << "no start";
  EXPECT_EQ(page.AVView1->Bitmap().size(), QSize(640, 360)) << "the built-in cover";

  // Transcript lines, then a translation line, in the order the segments made them.
  ASSERT_TRUE(test::RunEventsUntil([&] { return HasTranslationLine(form); }, 90s))
      << "no translation line; lines so far: " << lines_;
  const std::vector<TSubtitle> lines = form.DanmakuView()->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.front().Transcribe) << "the first segment is shown before any translation";
  for (const TSubtitle& line : lines) {
    EXPECT_EQ(line.Color, line.Transcribe ? kTranscriptColor : kTranslationColor);
    EXPECT_FALSE(line.Text.empty());
  }

  // The converter's buffers reached the window and the recogniser had its first samples after
  // the buffer that took the gathered audio above three seconds.
  ASSERT_FALSE(buffers_.sizes.empty());
  EXPECT_EQ(buffers_.firstHandOff, ExpectedFirstHandOff(buffers_.sizes));
  EXPECT_TRUE(form.Live().wisTran.Running());

  // What the platform shows: both colours in the top band of the view, over the cover.
  QImage shot;
  EXPECT_TRUE(BothColoursShown(form, &shot));
  SaveScreenshot(shot, "live-lines");

  // The device played sound, not silence.
  const std::string played = test::ReadFileBytes(root_ / "device.raw");
  EXPECT_GT(played.size(), 44100u * 4);
  EXPECT_GT(Rms(played), 100.0);

  // Paused, the player delivers no pictures, but lines keep coming and are drawn.
  form.actPlay->trigger();
  form.UpdateActions();
  EXPECT_TRUE(form.Live().plyRadio.Paused());
  EXPECT_EQ(form.actPlay->text(), "Play");
  ServeFor(500ms);
  const QImage before = GrabScreen().copy(ViewRect(form));
  const int linesAtPause = lines_;
  ASSERT_TRUE(test::RunEventsUntil([&] { return lines_ >= linesAtPause + 2; }, 60s)) << "no lines while paused";
  ServeFor(200ms);
  const QImage after = GrabScreen();
  EXPECT_NE(after.copy(ViewRect(form)), before) << "the new lines were not drawn";
  QRect band = ViewRect(form);
  band.setHeight(band.height() / 2);
  EXPECT_GT(CountColour(after, band, kTranscriptColor), 20);
  SaveScreenshot(after, "live-lines-paused");

  // The station that plays, picked again: nothing restarts, the lines stay.
  const size_t held = form.DanmakuView()->Count();
  form.actBack->trigger();
  EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemRadio);
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemPlay);
  EXPECT_FALSE(page.aiLoading->Running());
  EXPECT_FALSE(form.tmrClear->isActive());
  EXPECT_EQ(form.DanmakuView()->Count(), held);
  EXPECT_EQ(form.Live().cnvRadio.State(), csRunning);
  EXPECT_TRUE(form.Live().plyRadio.Paused());

  // Another station: the lines go at once and it starts anew.
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(1, 0));
  EXPECT_EQ(form.DanmakuView()->Count(), 0u);
  EXPECT_TRUE(page.aiLoading->Running());
  EXPECT_EQ(form.Live().currentUrl(), Station().AacUrl());
  ASSERT_TRUE(test::RunEventsUntil([&] { return !page.aiLoading->Running(); }, 30s)) << "no start";
  EXPECT_FALSE(form.Live().plyRadio.Paused());
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// Recordings are made from the MP3 mount, which the live converter and the player already read:
// the recording joins the stream inside an MP3 frame.
constexpr int kRecordedStation = 0;

TEST_F(LiveWindowTest, RecordingFromTheWindowIsListedWithItsProbedDuration) {
  TFormMain& form = CreateLiveWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  PlayStation(form, kRecordedStation);
  form.UpdateActions();
  ASSERT_TRUE(form.actRecord->isEnabled());

  form.actRecord->trigger();  // pressed
  ASSERT_TRUE(page.btnRecord->isChecked());
  const auto started = std::chrono::steady_clock::now();
  ServeFor(1500ms);
  form.UpdateActions();
  EXPECT_EQ(form.actRecord->text(), "Stop");
  EXPECT_TRUE(page.lblRecord->isVisible());
  EXPECT_EQ(page.lblRecord->text().left(16), "Recording:00:00:");
  ServeFor(2500ms);
  form.actRecord->trigger();  // released
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(page.btnRecord->isChecked());
  form.UpdateActions();
  EXPECT_EQ(form.actRecord->text(), "Record");
  EXPECT_FALSE(page.lblRecord->isVisible());
  ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Recorder().Busy(); }, 10s));
  EXPECT_EQ(form.Recorder().cnvRecord.State(), csNone);

  form.tbcMain->setCurrentWidget(form.itemRecordings);
  form.actRefreshRecording->trigger();
  WaitForLists();
  ASSERT_EQ(form.RecordingList().size(), 1u);
  const TRecording& recording = *form.RecordingList()[0];
  EXPECT_EQ(recording.Radio(), "Speech");
  EXPECT_EQ(recording.FileName().rfind("../Recordings/Speech2", 0), 0u) << recording.FileName();
  TAVProbe probe;
  probe.SetFileName(recording.FileName());
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  EXPECT_EQ(probe.SampleRate(), 16000);
  EXPECT_EQ(probe.Channels(), 1);
  EXPECT_FLOAT_EQ(recording.AudioDuration(), static_cast<float>(probe.Duration()));
  // The server sends a few seconds it holds at once when the recording connects.
  EXPECT_GT(recording.AudioDuration(), seconds - 1.0);
  EXPECT_EQ(form.itemRecordings->lvRecordings->model()->index(0, 0)
                .data(TRecordingListModel::DurationRole).toString().toStdString(),
            recording.Duration());
  Photograph("recordings-after-recording");
}

// The close comes while the recogniser computes an encoder pass of a base-size model, which on
// its one thread takes seconds: the close must stop the pass, not wait for it.
TEST_F(LiveWindowTest, ClosingWhileEverythingRunsEndsWithinTwoSecondsWithTheRecordingFinished) {
  using Clock = std::chrono::steady_clock;
  TFormMain& form = CreateLiveWindow(test::TestWhisperBaseModel());
  TFMXWhisper& recogniser = form.Live().wisTran;
  // The progress event of a chunk comes on this thread while the recogniser waits, right before
  // its encoder pass; its first segment follows that pass.
  Clock::time_point passBegun{};
  double pass = 0;  // seconds from a progress event to the next segment: one whole pass
  bool closeNow = false, arm = false;
  const auto segment = recogniser.OnSegment;
  recogniser.OnProgress = [&](TFMXWhisper* sender, int percent) {
    if (percent != 0) return;
    passBegun = Clock::now();
    if (!arm) return;
    // A translation under way as well: the window is handed one more segment, as from the
    // recogniser, and the translation worker takes it at once.
    segment(sender, 0.0, 0.0, "en", " lumen");
    arm = false;
    closeNow = true;
  };
  recogniser.OnSegment = [&](TFMXWhisper* sender, TDateTime fromTime, TDateTime toTime, const std::string& lang,
                             const std::string& text) {
    if (passBegun != Clock::time_point{}) pass = std::chrono::duration<double>(Clock::now() - passBegun).count();
    passBegun = {};
    segment(sender, fromTime, toTime, lang, text);
  };
  PlayStation(form, kRecordedStation);
  form.UpdateActions();
  form.actRecord->trigger();
  ASSERT_TRUE(form.Recorder().Recording());
  const std::string file = form.Recorder().FileName();
  // One pass measured, then the close waits for the next encoder pass to begin.
  ASSERT_TRUE(test::RunEventsUntil([&] { return pass > 0.0; }, 180s)) << "no segment";
  arm = true;
  ASSERT_TRUE(test::RunEventsUntil([&] { return closeNow; }, 180s));
  const auto closing = Clock::now();
  const double sincePassBegun = std::chrono::duration<double>(closing - passBegun).count();
  EXPECT_GT(form.Live().PendingTranslations(), 0);
  EXPECT_TRUE(recogniser.Running());
  EXPECT_EQ(form.Live().cnvRadio.State(), csRunning);
  EXPECT_EQ(form.Recorder().cnvRecord.State(), csRunning);

  form_->close();
  form_.reset();
  const double took = std::chrono::duration<double>(Clock::now() - closing).count();
  RecordProperty("CloseSeconds", std::to_string(took));
  RecordProperty("EncoderPassSeconds", std::to_string(pass));
  EXPECT_LT(took, kCloseBoundSeconds) << took << " s";
  // The pass the close came into could not have ended on its own by then.
  EXPECT_LT(sincePassBegun + took, pass) << "the close came " << sincePassBegun << " s into a pass of " << pass
                                         << " s and took " << took << " s";

  // The row is finished, so the recording is listed; its file is a whole WAV file.
  const auto rows = dmApp().QueryRecordings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].filename, file);
  const std::string bytes = test::ReadFileBytes(file);
  ASSERT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(DataChunkEnd(bytes), bytes.size()) << "the header counts every sample";
}

}  // namespace
}  // namespace lumenote
