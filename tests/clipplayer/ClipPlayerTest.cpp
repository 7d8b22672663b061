// The clip player window on a memento clip: a still picture in H.264 with a key frame every
// 10 seconds and the station's speech, rendered by the converter with the wizard's own command.
#include "player/FormPlay.h"
#include "player/TrackBar.h"

#include "media/converter/AVConverter.h"
#include "media/player/SDLMixer.h"
#include "memento/job/ChapterPlan.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "tests/common/TestSupport.h"
#include "tests/common/UserAccess.h"
#include "tools/station/LocalStation.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QToolBar>
#include <QMouseEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr double kClipSeconds = 30;

// A 30-second memento segment, made once into the cache by the converter running the wizard's
// segment command for the Transcribe-less Raw variant.
fs::path MementoClip() {
  const fs::path folder = test::CacheDir() / "memento";
  const fs::path target = folder / "clip-raw-30s.mp4";
  if (fs::exists(target)) return target;
  fs::create_directories(folder);
  test::TempDir work;
  const fs::path speech = TLocalStation::EnsureSpeechFile(test::CacheDir(), test::WhisperSourceDir());
  const fs::path wav = work / "speech.wav";
  EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + speech.string() +
                             "' -t 30 -ar 16000 -ac 1 -c:a pcm_s16le '" + wav.string() + "'"),
            0);
  const QImage still(320, 180, QImage::Format_RGB32);
  QImage picture = still;
  picture.fill(QColor(40, 90, 160));
  const fs::path jpg = work / "still.jpg";
  EXPECT_TRUE(picture.save(QString::fromStdString(jpg.string()), "JPEG"));
  // The wizard's command with this still picture and recording, its output in the work folder.
  std::string command = SegmentCommand(0, TTemplateType::Raw, wav.string(), 60);
  command.replace(command.find(StillPicture(TTemplateType::Raw)), std::strlen(StillPicture(TTemplateType::Raw).c_str()),
                  jpg.string());
  command.replace(command.find("\"0_%d.mp4\""), 10, "\"" + (work / "0_%d.mp4").string() + "\"");
  TAVConverter converter;
  bool done = false;
  converter.OnTaskComplete = [&](TObject*, int32_t) { done = true; };
  TStringList commands;
  commands.Add(command);
  converter.Convert(commands);
  EXPECT_TRUE(test::RunEventsUntil([&] { return done; }, 600s));
  const fs::path partial = folder / ("clip-raw-30s." + std::to_string(getpid()) + ".mp4");
  fs::copy_file(work / "0_0.mp4", partial);
  fs::rename(partial, target);
  return target;
}

// Where SDL's disk driver writes when a test does not capture on purpose.
const bool kDefaultDeviceFile = [] {
  const auto file = fs::temp_directory_path() / "lumenote-clipplayer-device.raw";
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 0);
  return true;
}();

// Points SDL's disk driver at a fresh file for the players of one test (the device opens anew
// with the first player).
struct TDeviceCapture {
  test::TempDir dir;
  fs::path file = dir / "device.raw";
  std::string previous;
  TDeviceCapture() {
    if (const char* value = getenv("SDL_DISKAUDIOFILE")) previous = value;
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
  ~TDeviceCapture() { setenv("SDL_DISKAUDIOFILE", previous.c_str(), 1); }
  double Rms() const {
    const std::string bytes = fs::exists(file) ? test::ReadFileBytes(file) : std::string();
    double sum = 0;
    const size_t count = bytes.size() / 2;
    for (size_t i = 0; i < count; ++i) {
      int16_t sample;
      std::memcpy(&sample, bytes.data() + 2 * i, 2);
      sum += static_cast<double>(sample) * sample;
    }
    return count > 0 ? std::sqrt(sum / count) : 0;
  }
};

class ClipPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDmApp(&dataModule_);
    clip_ = MementoClip();
  }
  void TearDown() override { SetDmApp(nullptr); }

  std::unique_ptr<TFormPlay> Open(const std::string& file) {
    auto form = std::make_unique<TFormPlay>();
    form->VideoFile = file;
    form->OnErrorReport = [this](const QString& message) { errors_ << message; };
    form->show();  // the blocking open
    return form;
  }
  static void Serve(std::chrono::milliseconds time) { test::RunEventsUntil([] { return false; }, time); }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return test::RunEventsUntil(done, timeout);
  }
  // A left click on the bar where it stands for `seconds`.
  static int ClickBar(TFormPlay& form, double seconds) {
    TTrackBar& bar = *form.barVideo;
    const int wanted = static_cast<int>(seconds * TFormPlay::kBarUnitsPerSecond);
    int x = 0;
    while (x < bar.width() && bar.ValueAt(x) < wanted) ++x;
    const QPointF at(x, bar.height() / 2.0);
    const QPointF global = bar.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &release);
    return bar.ValueAt(x);
  }
  static double BarSeconds(const TFormPlay& form) {
    return static_cast<double>(form.barVideo->value()) / TFormPlay::kBarUnitsPerSecond;
  }

  TdmApp dataModule_{":memory:"};
  fs::path clip_;
  QStringList errors_;
};

TEST_F(ClipPlayer, PlaysWithTheLongPositionLabelAndPausesWithRepaints) {
  TDeviceCapture capture;
  auto form = Open(clip_.string());
  EXPECT_EQ(form->windowTitle(), "Play Video");
  EXPECT_EQ(form->size(), QSize(640, 480));
  EXPECT_EQ(form->lblCurrent->width(), 120);
  EXPECT_FALSE(form->swtLoop->isChecked());
  EXPECT_EQ(form->lblLoop->text(), "Loop");
  ASSERT_TRUE(form->plyVideo.Playing()) << errors_.join("\n").toStdString();
  EXPECT_NEAR(form->plyVideo.Duration(), kClipSeconds, 0.1);
  EXPECT_EQ(form->barVideo->maximum(), static_cast<int>(std::lround(form->plyVideo.Duration() * 1000)));

  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 1.5; }, 20s));
  EXPECT_NEAR(BarSeconds(*form), form->plyVideo.Position(), 0.5);
  EXPECT_EQ(form->actPlay->text(), "Pause");
  const QRegularExpression label(R"(^Position:00:00:0\d\.\d{2,3}/Duration:00:00:30\.\d{2,3}$)");
  EXPECT_TRUE(label.match(form->lblCurrent->text()).hasMatch()) << form->lblCurrent->text().toStdString();
  // 120 pixels show half of it; the tooltip and assistive technology have all of it.
  EXPECT_EQ(form->lblCurrent->toolTip(), form->lblCurrent->text());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->lblCurrent)->text(QAccessible::Name), form->lblCurrent->text());
  {  // beside the other screenshots
    const fs::path folder = test::BinaryDir() / "tests" / "clipplayer" / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(form->grab().toImage().save(QString::fromStdString((folder / "clipplayer.png").string()), "PNG"));
  }
  EXPECT_GT(capture.Rms(), 100) << "the speech reaches the device";

  // Paused: the bar stays, the view is repainted on every update cycle.
  form->actPlay->trigger();
  EXPECT_TRUE(form->plyVideo.Paused());
  Serve(200ms);
  EXPECT_EQ(form->actPlay->text(), "Play");
  const int pausedAt = form->barVideo->value();
  int paints = 0;
  form->viewVideo->OnPaint = [&](TAVView*, QPainter&, const QRectF&) { ++paints; };
  Serve(1000ms);
  EXPECT_EQ(form->barVideo->value(), pausedAt);
  EXPECT_GE(paints, 5);
  form->viewVideo->OnPaint = nullptr;
  form->actPlay->trigger();
  EXPECT_FALSE(form->plyVideo.Paused());
  ASSERT_TRUE(WaitFor([&] { return form->barVideo->value() > pausedAt + 300; }, 10s));

  form->actExit->trigger();
  EXPECT_FALSE(form->plyVideo.Playing()) << "Exit closes the stream";
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// The program's end closes the windows (a signal, a lost display) and may never destroy them:
// the window itself stops its player, whichever way it closes.
TEST_F(ClipPlayer, ClosingTheWindowStopsItsPlayerBeforeTheWindowGoes) {
  struct Way {
    const char* name;
    std::function<void(TFormPlay&)> close;
  };
  const Way ways[] = {
      {"the close box (and the program's end)", [](TFormPlay& form) { form.close(); }},
      {"Escape", [](TFormPlay& form) { test::PressKey(form, Qt::Key_Escape); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto form = Open(clip_.string());
    ASSERT_TRUE(WaitFor([&] { return form->plyVideo.Playing() && BarSeconds(*form) > 0.5; }, 20s));
    ASSERT_EQ(MixerDeviceUsers(), 1);
    way.close(*form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->plyVideo.Playing());
    EXPECT_EQ(MixerDeviceUsers(), 0) << "the sound device is let go with the window still there";
  }
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

TEST_F(ClipPlayer, AClickSeeksOnceWhereClickedAndTheBarThenFollows) {
  auto form = Open(clip_.string());
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 1; }, 20s));
  // 14.5 s lies between the key frames at 10 and 20 s.
  const auto clickTime = std::chrono::steady_clock::now();
  const int clicked = ClickBar(*form, 14.5);
  const double target = clicked / 1000.0;
  EXPECT_NEAR(target, 14.5, 0.2);
  EXPECT_EQ(form->SeekCount(), 1);
  EXPECT_FALSE(form->UserDrag());
  EXPECT_EQ(form->barVideo->value(), clicked);
  // The bar never goes back while the seek is pending, then follows the playing position from
  // the clicked place (a seek to the key frame at 20 s would put it ahead of the time passed).
  double lowest = 1e9;
  for (int i = 0; i < 100; ++i) {
    Serve(20ms);
    lowest = std::min(lowest, BarSeconds(*form));
  }
  const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clickTime).count();
  EXPECT_GE(lowest, target - 0.1);
  EXPECT_GT(BarSeconds(*form), target + 0.5) << "the bar follows the position";
  EXPECT_LE(BarSeconds(*form), target + passed + 0.3) << "the seek landed where clicked";
  EXPECT_NEAR(form->plyVideo.Position(), BarSeconds(*form), 0.3);
  EXPECT_EQ(form->SeekCount(), 1);
  form->close();
}

// Keys and the wheel, handed to the window as the platform hands them, seek from where the bar
// stands; the update pass then lets the bar follow the new position instead of putting it back.
// Three quick presses (a key held down) land where the last one asked, though the player takes
// one seek at a time.
TEST_F(ClipPlayer, ArrowPageKeysAndTheWheelSeekFromWhereTheBarStands) {
  auto form = Open(clip_.string());
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 1; }, 20s));
  TTrackBar& bar = *form->barVideo;
  bar.setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), &bar) << "the window has the keyboard";
  const auto press = [&](int key, int times = 1) {
    return [&form, key, times] {
      for (int i = 0; i < times; ++i) test::PressKey(*form, key);
    };
  };
  const int step = bar.singleStep(), page = bar.pageStep();
  EXPECT_EQ(step, TFormPlay::kSeekStepSeconds * TFormPlay::kBarUnitsPerSecond);
  struct TInput {
    const char* name;
    std::function<void()> send;
    int delta;
    int seeks;
  };
  const TInput inputs[] = {
      {"Right", press(Qt::Key_Right), step, 1},
      {"Left", press(Qt::Key_Left), -step, 1},
      {"Right three times", press(Qt::Key_Right, 3), 3 * step, 3},
      {"Page Down", press(Qt::Key_PageDown), -page, 1},
      {"the wheel", [&] { test::TurnWheel(bar, 1); }, std::min(QApplication::wheelScrollLines() * step, page), 1},
  };
  for (const TInput& input : inputs) {
    const int seeks = form->SeekCount();
    const int target = std::clamp(bar.value() + input.delta, 0, bar.maximum());
    const auto sent = std::chrono::steady_clock::now();
    input.send();
    EXPECT_EQ(bar.value(), target) << input.name;
    EXPECT_EQ(form->SeekCount(), seeks + input.seeks) << input.name;
    double lowest = 1e9;
    for (int i = 0; i < 100; ++i) {
      Serve(20ms);
      lowest = std::min(lowest, BarSeconds(*form));
    }
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const double seconds = target / 1000.0;
    EXPECT_GE(lowest, seconds - 0.1) << input.name << ": the bar went back";
    EXPECT_GT(BarSeconds(*form), seconds + 0.5) << input.name << ": the bar follows the position";
    EXPECT_LE(BarSeconds(*form), seconds + passed + 0.3) << input.name << ": the seek landed where asked";
    EXPECT_NEAR(form->plyVideo.Position(), BarSeconds(*form), 0.3) << input.name;
  }
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  form->close();
}

TEST_F(ClipPlayer, EveryButtonHasANameInWords) {
  auto form = Open("../Clips/none.mp4");
  QStringList names;
  for (const auto& node : test::AccessibleTree(*form)) {
    if (!test::IsButton(node.role)) continue;
    names << node.name;
    EXPECT_TRUE(test::IsWords(node.name)) << test::Describe(node);
  }
  EXPECT_TRUE(names.contains("Loop")) << "the switch is named by its label";
  EXPECT_TRUE(names.contains("More")) << "the tool bar's overflow button";
  form->close();
}

TEST_F(ClipPlayer, LoopStartsTheClipAgainAtItsEnd) {
  auto form = Open(clip_.string());
  ASSERT_TRUE(form->plyVideo.Playing());
  form->swtLoop->setChecked(true);
  EXPECT_TRUE(form->plyVideo.Loop());
  ClickBar(*form, kClipSeconds - 2);
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > kClipSeconds - 1.5; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) < 2; }, 15s)) << "the clip starts again";
  EXPECT_TRUE(form->plyVideo.Playing());
  form->close();
}

TEST_F(ClipPlayer, AMissingFileOpensAnEmptyWindow) {
  auto form = Open("../Clips/none.mp4");
  Serve(400ms);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->plyVideo.Playing());
  EXPECT_EQ(form->lblCurrent->text(), "");
  EXPECT_EQ(form->barVideo->value(), 0);
  EXPECT_EQ(form->barVideo->maximum(), 0);
  EXPECT_TRUE(errors_.isEmpty());
  form->close();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ClipPlayer, AFileThatCannotBeOpenedReportsThePlayersErrorAndStaysUsable) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "broken.mp4", std::string(4096, 'x'));
  auto form = Open((dir / "broken.mp4").string());
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_FALSE(errors_[0].isEmpty());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->plyVideo.Playing());
  Serve(300ms);
  form->swtLoop->setChecked(true);
  form->actPlay->trigger();
  Serve(300ms);
  EXPECT_TRUE(form->isVisible());
  form->actExit->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(errors_.size(), 1);
}

// ---- practice: the A-B loop, the speed, the lines ----

// A right click on the bar where it stands for `seconds`.
int RightClickBar(TFormPlay& form, double seconds) {
  TTrackBar& bar = *form.barVideo;
  const int wanted = static_cast<int>(seconds * TFormPlay::kBarUnitsPerSecond);
  int x = 0;
  while (x < bar.width() && bar.ValueAt(x) < wanted) ++x;
  const QPointF at(x, bar.height() / 2.0);
  const QPointF global = bar.mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&bar, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&bar, &release);
  return bar.ValueAt(x);
}

// A 3-second clip of a still picture and a 440 Hz tone, made once into the cache.
constexpr double kToneHz = 440;
constexpr double kToneSeconds = 3;
fs::path ToneClip() {
  const fs::path folder = test::CacheDir() / "memento";
  const fs::path target = folder / "clip-tone-440-3s.mp4";
  if (fs::exists(target)) return target;
  fs::create_directories(folder);
  const fs::path partial = folder / ("clip-tone." + std::to_string(getpid()) + ".mp4");
  EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x285aa0:s=320x180:r=25 "
                             "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 "
                             "-pix_fmt yuv420p -c:a aac -b:a 160k -f mp4 '" + partial.string() + "'"),
            0);
  fs::rename(partial, target);
  return target;
}

// What the device played: 16-bit stereo at `rate`. The sound is the run of 10 ms blocks louder
// than a tenth of the loudest; its frequency comes from the left channel's zero crossings (with
// hysteresis, so noise at a crossing counts once) within that run.
struct TSound {
  double seconds = 0;
  double frequency = 0;
};
TSound MeasureSound(const std::string& bytes, int rate) {
  std::vector<double> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) {
    int16_t sample;
    std::memcpy(&sample, bytes.data() + 4 * i, 2);
    left[i] = sample;
  }
  const size_t block = static_cast<size_t>(rate) / 100;
  std::vector<double> rms;
  for (size_t at = 0; at + block <= left.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += left[i] * left[i];
    rms.push_back(std::sqrt(sum / block));
  }
  const double loudest = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
  TSound sound;
  if (loudest <= 0) return sound;
  size_t first = rms.size(), last = 0, loud = 0;
  for (size_t b = 0; b < rms.size(); ++b) {
    if (rms[b] < loudest / 10) continue;
    ++loud;
    first = std::min(first, b);
    last = b;
  }
  sound.seconds = loud / 100.0;
  const double threshold = loudest / 4;
  int crossings = 0, side = 0;
  for (size_t i = first * block; i < (last + 1) * block; ++i) {
    const int now = left[i] > threshold ? 1 : left[i] < -threshold ? -1 : 0;
    if (now != 0 && side != 0 && now != side) ++crossings;
    if (now != 0) side = now;
  }
  sound.frequency = crossings / 2.0 / (static_cast<double>((last + 1 - first) * block) / rate);
  return sound;
}

TEST_F(ClipPlayer, AnABLoopSetOnTheBarPlaysThatPartAgainAndAgain) {
  auto form = Open(clip_.string());
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 0.5; }, 20s));
  const double a = RightClickBar(*form, 4.0) / 1000.0;
  EXPECT_FALSE(form->LoopRange().Active()) << "one end is no loop";
  const double b = RightClickBar(*form, 6.0) / 1000.0;
  ASSERT_TRUE(form->LoopRange().Active());
  EXPECT_NEAR(b - a, 2.0, 0.1);
  EXPECT_EQ(*form->LoopRange().Start(), a);
  EXPECT_EQ(*form->LoopRange().End(), b);
  EXPECT_EQ(form->lblAB->text().toStdString().find("Loop A-B: 00:00:04"), 0u) << form->lblAB->text().toStdString();
  ClickBar(*form, a);
  // Positions read back every 10 ms: three passes from A to B, each going back to A at B.
  std::vector<double> positions;
  int jumps = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const double now = form->plyVideo.Position();
        if (!positions.empty() && now < positions.back() - 1.0) ++jumps;
        positions.push_back(now);
        return jumps == 3;
      },
      20s));
  double highest = 0, lowest = 1e9;
  for (const double p : positions) {
    highest = std::max(highest, p);
    lowest = std::min(lowest, p);
  }
  EXPECT_GE(lowest, a - 0.1);
  EXPECT_LE(highest, b + 0.15) << "each pass ends at B";
  EXPECT_GE(highest, b - 0.1) << "each pass reaches B";
  // Each pass plays the whole part: between two jumps the position runs from about A to about B.
  int passes = 0;
  double passLow = 1e9, passHigh = 0;
  for (size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] < positions[i - 1] - 1.0) {
      if (passLow < 1e9) {
        EXPECT_LE(passLow, a + 0.2);
        EXPECT_GE(passHigh, b - 0.1);
        ++passes;
      }
      passLow = 1e9;
      passHigh = 0;
    }
    passLow = std::min(passLow, positions[i]);
    passHigh = std::max(passHigh, positions[i]);
  }
  EXPECT_EQ(passes, 3) << "three passes: the first from the click at A, each ended by a jump back";

  // The keys set the ends where the player is, and clear the loop.
  test::PressKey(*form, Qt::Key_C);
  EXPECT_FALSE(form->LoopRange().Active());
  test::PressKey(*form, Qt::Key_A);
  ASSERT_TRUE(form->LoopRange().Start());
  EXPECT_NEAR(*form->LoopRange().Start(), form->plyVideo.Position(), 0.15);
  Serve(600ms);
  test::PressKey(*form, Qt::Key_B);
  ASSERT_TRUE(form->LoopRange().Active());
  EXPECT_NEAR(*form->LoopRange().End() - *form->LoopRange().Start(), 0.6, 0.2);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  form->close();
}

// The tone plays once at 1x and once at 0.5x (chosen on the speed control before the clip starts):
// at half speed it lasts twice as long at the same pitch, and the position counts the media's
// seconds.
TEST_F(ClipPlayer, HalfSpeedLastsTwiceAsLongWithThePitchKept) {
  const fs::path tone = ToneClip();
  struct TRun {
    double speed;
  };
  TSound sounds[2];
  int rate = 0;
  const TRun runs[] = {{1.0}, {0.5}};
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(runs[r].speed);
    TDeviceCapture capture;
    auto form = std::make_unique<TFormPlay>();
    form->VideoFile = tone.string();
    form->OnErrorReport = [this](const QString& message) { errors_ << message; };
    form->spnSpeed->setValue(runs[r].speed);
    form->show();
    ASSERT_TRUE(form->plyVideo.Playing()) << errors_.join("\n").toStdString();
    EXPECT_DOUBLE_EQ(form->plyVideo.Tempo(), runs[r].speed);
    rate = AcquireMixerDevice(nullptr);
    ReleaseMixerDevice();
    // The position runs at the speed: it counts the media's seconds, not the seconds heard.
    ASSERT_TRUE(WaitFor([&] { return form->plyVideo.Position() > 0.3; }, 10s));
    const auto t0 = std::chrono::steady_clock::now();
    const double p0 = form->plyVideo.Position();
    Serve(1000ms);
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NEAR((form->plyVideo.Position() - p0) / passed, runs[r].speed, 0.1);
    double highest = 0;
    WaitFor(
        [&] {
          highest = std::max(highest, form->plyVideo.Position());
          return false;
        },
        std::chrono::milliseconds(static_cast<int>(kToneSeconds / runs[r].speed * 1000) + 800));
    EXPECT_NEAR(highest, kToneSeconds, 0.15) << "the end is the media's end";
    EXPECT_NEAR(BarSeconds(*form), highest, 0.15);
    form->close();
    sounds[r] = MeasureSound(test::ReadFileBytes(capture.file), rate);
  }
  ASSERT_GT(rate, 0);
  EXPECT_NEAR(sounds[0].seconds, kToneSeconds, 0.15);
  EXPECT_NEAR(sounds[1].seconds / sounds[0].seconds, 2.0, 0.1) << sounds[1].seconds << " s against " << sounds[0].seconds;
  EXPECT_NEAR(sounds[0].frequency, kToneHz, kToneHz * 0.02);
  EXPECT_NEAR(sounds[1].frequency, kToneHz, kToneHz * 0.02) << "the pitch is kept";
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// A copy of the clip with its subtitle file beside it, as the wizard writes for sentence-aligned
// clips: lines at 2-4.5, 6-9, 12-14 and 16.5-19 s.
TEST_F(ClipPlayer, LineStepsSeekToTheLinesStartsAndThePanelShowsAndHides) {
  test::TempDir dir;
  const fs::path clip = dir / "Clip_20240101_120000_1.mp4";
  fs::copy_file(clip_, clip);
  test::WriteFileBytes(dir / "Clip_20240101_120000_1.srt",
                       "\xEF\xBB\xBF" "1\r\n00:00:02,000 --> 00:00:04,500\r\nOne.\r\nUn.\r\n\r\n"
                       "2\r\n00:00:06,000 --> 00:00:09,000\r\nTwo.\r\n\r\n"
                       "3\r\n00:00:12,000 --> 00:00:14,000\r\nThree.\r\n\r\n"
                       "4\r\n00:00:16,500 --> 00:00:19,000\r\nFour.\r\n\r\n");
  auto form = Open(clip.string());
  ASSERT_EQ(form->Lines().size(), 4u);
  // The default layout: the picture fills the window above the bottom tool bar.
  EXPECT_FALSE(form->lstLines->isVisible());
  EXPECT_FALSE(form->tlbPractice->isVisible());
  EXPECT_EQ(form->viewVideo->width(), 640);
  EXPECT_EQ(form->viewVideo->height() + form->tlbTool->height(), 480);
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 0.3 && BarSeconds(*form) < 1.5; }, 20s));

  // Each step lands on its line's start: the position never stands more than 0.15 s before it,
  // and then plays on from it.
  const auto step = [&](const std::function<void()>& send, double start, const char* name) {
    SCOPED_TRACE(name);
    const auto sent = std::chrono::steady_clock::now();
    send();
    double lowest = 1e9;
    for (int i = 0; i < 40; ++i) {
      Serve(15ms);
      lowest = std::min(lowest, form->plyVideo.Position());
    }
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const double now = form->plyVideo.Position();
    EXPECT_GE(lowest, start - 0.15);
    EXPECT_LE(now, start + passed + 0.15);
    EXPECT_GT(now, start) << "it plays on";
  };
  const auto key = [&](int k) { return [&form, k] { test::PressKey(*form, k); }; };
  step(key(Qt::Key_N), 2.0, "next from before the first line");
  EXPECT_TRUE(form->lblLines->isVisible());
  EXPECT_TRUE(form->lblLines->text().contains("<b>One. / Un.</b>")) << form->lblLines->text().toStdString();
  step(key(Qt::Key_N), 6.0, "next");
  step(key(Qt::Key_N), 12.0, "next again");
  step(key(Qt::Key_P), 6.0, "previous");
  Serve(500ms);
  step(key(Qt::Key_R), 6.0, "repeat the current line");
  EXPECT_TRUE(form->lblLines->text().contains("One. / Un.")) << "the previous line is shown";
  EXPECT_TRUE(form->lblLines->text().contains("Three.")) << "the next line is shown";

  // The panel: shown by its key, the list beside a narrower picture; a click on a line seeks to it.
  test::PressKey(*form, Qt::Key_L);
  EXPECT_TRUE(form->actLines->isChecked());
  Serve(50ms);
  ASSERT_TRUE(form->lstLines->isVisible());
  EXPECT_TRUE(form->tlbPractice->isVisible());
  EXPECT_EQ(form->size(), QSize(640, 480)) << "the window keeps its size";
  EXPECT_EQ(form->viewVideo->width() + form->lstLines->width(), 640);
  EXPECT_EQ(form->lstLines->currentRow(), 1);
  QListWidgetItem* four = form->lstLines->item(3);
  ASSERT_NE(four, nullptr);
  EXPECT_TRUE(four->text().endsWith("Four.")) << four->text().toStdString();
  step(
      [&] {
        form->lstLines->scrollToItem(four);
        const QPoint at = form->lstLines->visualItemRect(four).center();
        QWidget* port = form->lstLines->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, at, port->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(port, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, port->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(port, &release);
      },
      16.5, "a click on a line");
  const int seeks = form->SeekCount();
  test::PressKey(*form, Qt::Key_N);
  EXPECT_EQ(form->SeekCount(), seeks) << "no line after the last";
  test::PressKey(*form, Qt::Key_L);
  Serve(50ms);
  EXPECT_FALSE(form->lstLines->isVisible());
  EXPECT_EQ(form->viewVideo->width(), 640);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  form->close();
}

// Every practice action has a key, listed in the help line over the picture; the arrow and Page
// keys stay the bar's. A clip without a subtitle file has no lines: the steps do nothing.
TEST_F(ClipPlayer, PracticeKeysAreListedAndLeaveTheBarsKeysAlone) {
  auto form = Open(clip_.string());
  const QString help = form->lblHelp->text();
  EXPECT_EQ(help, TFormPlay::PracticeKeysHelp());
  const QList<QAction*> actions = {form->actLoopStart,  form->actLoopEnd,    form->actLoopClear,
                                   form->actSlower,     form->actFaster,     form->actNormalSpeed,
                                   form->actPreviousLine, form->actRepeatLine, form->actNextLine,
                                   form->actLines};
  const QList<int> barKeys = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp,
                              Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
  for (QAction* action : actions) {
    SCOPED_TRACE(action->text().toStdString());
    ASSERT_FALSE(action->shortcuts().isEmpty());
    EXPECT_TRUE(help.contains(action->shortcut().toString())) << help.toStdString();
    for (const QKeySequence& keys : action->shortcuts()) EXPECT_FALSE(barKeys.contains(keys[0].key()));
  }
  EXPECT_TRUE(form->Lines().empty());
  EXPECT_FALSE(form->actNextLine->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return BarSeconds(*form) > 0.5; }, 20s));
  const int seeks = form->SeekCount();
  for (int k : {Qt::Key_N, Qt::Key_P, Qt::Key_R}) test::PressKey(*form, k);
  EXPECT_EQ(form->SeekCount(), seeks);
  EXPECT_FALSE(form->lblLines->isVisible());
  // Speed keys stay within 0.5x and 1.5x.
  ASSERT_TRUE(form->isActiveWindow()) << "the window's keys need it active";
  test::PressKey(*form, Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(form->plyVideo.Tempo(), 0.9);
  for (int i = 0; i < 8; ++i) test::PressKey(*form, Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(form->plyVideo.Tempo(), TFormPlay::kMaxSpeed);
  test::PressKey(*form, Qt::Key_0);
  EXPECT_DOUBLE_EQ(form->plyVideo.Tempo(), 1.0);
  form->close();
}

}  // namespace
}  // namespace lumenote
