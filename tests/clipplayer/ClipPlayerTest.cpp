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
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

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

}  // namespace
}  // namespace lumenote
