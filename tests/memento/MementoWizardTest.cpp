// The wizard's pages, buttons and template list, short transcription runs and the errors a user
// can meet before the generation starts.
#include "memento/FormMemento.h"
#include "memento/job/SubtitleFiles.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/memento/MementoFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <whisper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

using namespace std::chrono_literals;

// One limit shared by every wait for a transcription run.
constexpr auto kRunTimeout = 300s;

// Each test gets a fresh runtime_ and an empty error list; forms are locals of the tests, so they
// are destroyed before the fixture.
class MementoWizard : public ::testing::Test {
 protected:
  // A recording of the runtime folder: the file is copied to ../Recordings/ under name.
  std::unique_ptr<TRecording> Record(const fs::path& source, const std::string& name,
                                     float duration) {
    const std::string file = "../Recordings/" + name;
    // overwrite_existing keeps a second copy under the same name from throwing, since
    // std::filesystem::copy_file fails on an existing target by default.
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    return std::make_unique<TRecording>("Test Station", EncodeTime(12, 0, 0, 0), duration, file);
  }
  std::unique_ptr<TFormMemento> Open(const TRecording& recording) {
    auto form = std::make_unique<TFormMemento>();
    form->SetRecording(&recording);
    // Two cores are all the tests may take.
    form->wisTrans.SetThreads(2);
    // The handler captures the fixture, so a form opened here must not outlive it.
    form->OnErrorReport = [this](const QString& message) { errors_ << message; };
    form->show();
    // Actions are enabled only when UpdateActions runs, so the tests call it after each change
    // before reading a button's state.
    form->UpdateActions();
    return form;
  }
  // Next on the intro page, then serves the UI until the chapter page shows.
  void TranscribeToChapter(TFormMemento& form) {
    form.actNext->trigger();
    // The chapter page shows only after the transcription finished, so this wait covers the whole
    // run; on a timeout the reported errors are printed.
    ASSERT_TRUE(ServeUiUntil([&] { return form.tbcMain->currentWidget() == form.itemChapter; },
                             kRunTimeout))
        << errors_.join("\n").toStdString();
    form.UpdateActions();
  }
  // Serves the UI until the transcription has ended or failed.
  void WaitForOutcome(TFormMemento& form) {
    // IsTranslating covers both an ended and a failed run, so this returns for either outcome.
    ASSERT_TRUE(ServeUiUntil([&] { return !form.IsTranslating(); }, kRunTimeout));
    form.UpdateActions();
  }
  std::vector<QString> TemplateTexts(const TFormMemento& form) {
    std::vector<QString> texts;
    for (int i = 0; i < form.lstTemplate->count(); ++i) texts.push_back(form.lstTemplate->item(i)->text());
    return texts;
  }

  test::TMementoRuntime runtime_;
  QStringList errors_;
};

// Checks the intro page's layout, then the template list on the chapter page, then Cancel.
TEST_F(MementoWizard, PagesButtonsAndTemplateList) {
  const auto recording = Record(test::SpeechWav16kMono(), "a.wav", 3);
  auto form = Open(*recording);
  EXPECT_EQ(form->windowTitle(), "Make Memento");
  EXPECT_EQ(form->size(), QSize(840, 480));
  // The tab bar is hidden, so the only way between the four pages is the Next action.
  EXPECT_FALSE(form->tbcMain->tabBar()->isVisible()) << "pages change only through Next";
  ASSERT_EQ(form->tbcMain->count(), 4);
  const char* titles[] = {"Intro", "Translate", "Chapter", "Conversion"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form->tbcMain->tabText(i), titles[i]);
  EXPECT_EQ(form->tbcMain->currentWidget(), form->itemIntro);
  EXPECT_TRUE(form->lblIntro->text().startsWith("Make memento steps.\n\nStep 1. Transcribe and Translate the audio\n"
                                                "Step 2. Split the audio to clips by AI \n"));
  EXPECT_EQ(form->lblIntro->font().pointSize(), 30);
  EXPECT_EQ(form->wisTrans.Model(), "../Model/ggml-base.bin");
  EXPECT_EQ(form->wisTrans.Language(), "auto");
  EXPECT_TRUE(form->actNext->isEnabled());
  EXPECT_TRUE(form->actCancel->isEnabled());
  EXPECT_EQ(form->actNext->text(), "Next");
  EXPECT_FALSE(form->actNext->icon().isNull());
  EXPECT_FALSE(form->actCancel->icon().isNull());
  EXPECT_EQ(form->edtDuration->value(), 1);
  EXPECT_EQ(form->edtDuration->minimum(), 1);
  EXPECT_EQ(form->edtSegCount->value(), 3);
  EXPECT_EQ(form->edtSegCount->minimum(), 1);
  EXPECT_TRUE(form->lstLog->isHidden());
  test::SaveScreenshot(*form, "memento", "wizard-intro");

  // The template actions, their captions and the texts they add; entries repeat and keep order.
  form->tbcMain->setCurrentWidget(form->itemChapter);
  // The chapter page enables Next only when the template list is not empty.
  form->UpdateActions();
  EXPECT_FALSE(form->actNext->isEnabled()) << "an empty template list";
  EXPECT_EQ(form->actAddAll->text(), "Transcribe and Translate");
  // actAddRaw is triggered twice to show that a type may be added again and keeps its place.
  for (QAction* action : {form->actAddRaw, form->actAddTranscribe, form->actAddTranslate,
                          form->actAddAll, form->actAddRaw}) {
    action->trigger();
  }
  EXPECT_EQ(TemplateTexts(*form), (std::vector<QString>{"Raw Audio", "Transcribe", "Translate",
                                                        "Transribe and Translate", "Raw Audio"}));
  // Templates() returns the types in list order, duplicates included.
  EXPECT_EQ(form->Templates(),
            (std::vector<TTemplateType>{TTemplateType::Raw, TTemplateType::Transcribe,
                                        TTemplateType::Translate, TTemplateType::All,
                                        TTemplateType::Raw}));
  form->UpdateActions();
  EXPECT_TRUE(form->actNext->isEnabled());
  EXPECT_FALSE(form->actDelete->isEnabled()) << "nothing selected";
  // Deleting every entry disables Next.
  while (form->lstTemplate->count() > 0) {
    form->lstTemplate->setCurrentRow(form->lstTemplate->count() - 1);
    form->UpdateActions();
    ASSERT_TRUE(form->actDelete->isEnabled());
    form->actDelete->trigger();
  }
  form->UpdateActions();
  EXPECT_FALSE(form->actNext->isEnabled());
  EXPECT_TRUE(form->actCancel->isEnabled());

  // Cancel closes with the result Cancel.
  form->actCancel->trigger();
  EXPECT_FALSE(form->isVisible());
  // Cancel rejects the dialog.
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// Checks the three subtitle files and the chapter page after a three-second recording.
TEST_F(MementoWizard, ShortRunWithoutTranslatorWritesEmptyTranslations) {
  // The translator stays inactive: every translation is empty, so the target file holds the
  // numbers and time lines only.
  const auto recording = Record(test::SpeechWav16kMono(), "short.wav", 3);
  auto form = Open(*recording);
  form->actNext->trigger();
  // Next moves to the translate page at once, while the transcription runs in the background.
  EXPECT_EQ(form->tbcMain->currentWidget(), form->itemTranslate);
  EXPECT_EQ(form->lblTrans->text(), "Transcribing the audio");
  form->UpdateActions();
  EXPECT_TRUE(form->IsTranslating());
  EXPECT_FALSE(form->actNext->isEnabled());
  EXPECT_TRUE(form->actCancel->isEnabled()) << "Cancel stops the run";
  TranscribeToChapter(*form);

  // The generated model says " lumen" once per three seconds.
  ASSERT_EQ(form->SegmentList().size(), 2u);
  // Each SRT entry is a number line, a time line and the text, ended by CRLF with a blank line
  // between entries; the two segments are 0-3 s and 3-6 s.
  const std::string first = "1\r\n00:00:00,000 --> 00:00:03,000\r\n";
  const std::string second = "2\r\n00:00:03,000 --> 00:00:06,000\r\n";
  // Each file starts with the UTF-8 byte order mark.
  EXPECT_EQ(test::ReadFileBytes(kSourceSrtFile),
            "\xEF\xBB\xBF" + first + " lumen\r\n\r\n" + second + " lumen\r\n\r\n");
  // With no translator the target file keeps each entry's number and time lines but no text.
  EXPECT_EQ(test::ReadFileBytes(kTargetSrtFile), "\xEF\xBB\xBF" + first + "\r\n" + second + "\r\n");
  // The combined file equals the source file here because every translation is empty.
  EXPECT_EQ(test::ReadFileBytes(kCombinedSrtFile),
            "\xEF\xBB\xBF" + first + " lumen\r\n\r\n" + second + " lumen\r\n\r\n");
  EXPECT_EQ(form->pbTranslate->value(), 100);
  ASSERT_EQ(form->lstSubtitle->count(), 2);
  EXPECT_EQ(form->lstSubtitle->item(1)->text(), " lumen");
  // After a transcription the template list starts with Raw Audio and Transcribe.
  EXPECT_EQ(TemplateTexts(*form), (std::vector<QString>{"Raw Audio", "Transcribe"}));
  EXPECT_TRUE(form->actNext->isEnabled());
  EXPECT_TRUE(form->actCancel->isEnabled());
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

TEST_F(MementoWizard, ARecordingWithoutSegmentsWritesOnlyByteOrderMarks) {
  test::TempDir dir;
  // The fmt chunk gives 16000 Hz and 16 bits, the values the reader accepts, and the data chunk is
  // empty, so there are no samples.
  test::WriteFileBytes(dir / "empty.wav",
                       test::Riff(test::Chunk("fmt ", test::FmtPayload(1, 1, 16000, 16)) +
                                  test::Chunk("data", "")));
  const auto recording = Record(dir / "empty.wav", "empty.wav", 0);
  auto form = Open(*recording);
  TranscribeToChapter(*form);
  EXPECT_TRUE(form->SegmentList().empty());
  // With no segments each subtitle file holds only its byte order mark.
  EXPECT_EQ(test::ReadFileBytes(kTargetSrtFile), "\xEF\xBB\xBF");
  EXPECT_EQ(test::ReadFileBytes(kCombinedSrtFile), "\xEF\xBB\xBF");
  EXPECT_EQ(form->lstSubtitle->count(), 0);
  EXPECT_EQ(TemplateTexts(*form), (std::vector<QString>{"Raw Audio", "Transcribe"}));
}

TEST_F(MementoWizard, TranscriptionErrorsAreReportedAndTheUserCanLeave) {
  test::TempDir dir;
  // The rate is 44100 Hz and the data holds four samples, so the run is refused before anything is
  // read.
  test::WriteFileBytes(dir / "44k.wav", test::Riff(test::Chunk("fmt ", test::FmtPayload(1, 1, 44100, 16)) +
                                                   test::Chunk("data", test::Pcm16({0, 1, 2, 3}))));
  // Eight bits per sample at 16000 Hz; the four letters are the sample bytes.
  test::WriteFileBytes(dir / "8bit.wav", test::Riff(test::Chunk("fmt ", test::FmtPayload(1, 1, 16000, 8)) +
                                                    test::Chunk("data", "abcd")));
  // Has no RIFF header at all.
  test::WriteFileBytes(dir / "text.wav", "this is no WAV file");
  const struct {
    const char* name;
    fs::path file;
    const char* message;
  } cases[] = {
      {"44.1 kHz", dir / "44k.wav", "WAV file must be 16000 Hz"},
      {"8-bit", dir / "8bit.wav", "WAV file must be 16-bit"},
      {"not a WAV", dir / "text.wav", "cannot be transcribed"},
      {"missing", dir / "none.wav", "cannot be transcribed"},
  };
  // The "missing" case uses none.wav, which is never written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error list belongs to the fixture, so it is cleared for each case.
    errors_.clear();
    const TRecording recording("Test Station", 0, 1, c.file.string());
    auto form = Open(recording);
    form->actNext->trigger();
    // The check runs on a starter thread, so the form is busy before any error arrives.
    EXPECT_TRUE(form->Busy()) << "the outcome comes from the starter thread";
    WaitForOutcome(*form);
    // Each case reports exactly one error, naming the reason and the file's path.
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(c.message)) << errors_[0].toStdString();
    EXPECT_TRUE(errors_[0].contains(QString::fromStdString(c.file.string()))) << errors_[0].toStdString();
    form->UpdateActions();
    EXPECT_EQ(form->tbcMain->currentWidget(), form->itemTranslate);
    EXPECT_FALSE(form->IsTranslating());
    // After a failed start nothing runs, so Cancel stays enabled.
    EXPECT_TRUE(form->actCancel->isEnabled()) << "nothing runs: the user may leave";
    form->actCancel->trigger();
    EXPECT_FALSE(form->isVisible());
  }
}

TEST_F(MementoWizard, AModelThatCannotBeLoadedIsReported) {
  // The runtime's model is replaced by a text file, so loading it fails.
  fs::remove(runtime_.Root() / "Model" / "ggml-base.bin");
  test::WriteFileBytes(runtime_.Root() / "Model" / "ggml-base.bin", "not a ggml model");
  const auto recording = Record(test::SpeechWav16kMono(), "a.wav", 3);
  auto form = Open(*recording);
  form->actNext->trigger();
  WaitForOutcome(*form);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("The speech model ../Model/ggml-base.bin cannot be loaded"))
      << errors_[0].toStdString();
  EXPECT_FALSE(form->wisTrans.Active());
  form->UpdateActions();
  EXPECT_EQ(form->tbcMain->currentWidget(), form->itemTranslate);
  EXPECT_FALSE(form->IsTranslating());
  EXPECT_TRUE(form->actCancel->isEnabled());
  // After a failed start Next neither moves the page nor reports another error.
  form->actNext->trigger();  // does nothing on this page
  EXPECT_EQ(form->tbcMain->currentWidget(), form->itemTranslate);
  EXPECT_EQ(errors_.size(), 1);
  form->close();
  EXPECT_FALSE(form->isVisible());
}

// whisper.cpp names the model file it loads in its log, on the thread that loads it.
class TModelLoadLog {
 public:
  // whisper_log_set installs one process-wide log callback; this object is passed back as the user
  // data of each line.
  TModelLoadLog() { whisper_log_set(&TModelLoadLog::Line, this); }
  // Clears the callback so whisper.cpp never calls into a destroyed object.
  ~TModelLoadLog() { whisper_log_set(nullptr, nullptr); }
  // Returns a copy taken under the lock, because the loading thread may append at the same time.
  std::vector<std::thread::id> Loaders() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLoaders;
  }

 private:
  static void Line(ggml_log_level, const char* text, void* self) {
    // Only lines naming the loaded model count; every other log line is ignored.
    if (text == nullptr || std::strstr(text, "loading model from") == nullptr) return;
    auto* log = static_cast<TModelLoadLog*>(self);
    std::lock_guard<std::mutex> guard(log->FLock);
    // Stores the id of the thread that wrote the line, which is the thread that loads the model.
    log->FLoaders.push_back(std::this_thread::get_id());
  }
  std::mutex FLock;
  std::vector<std::thread::id> FLoaders;
};

// A base-size model takes a while to load and a long recording to read: both happen off the UI
// thread, whose event loop keeps turning. The longest gap between the ticks of a 10 ms timer
// from Next on is recorded as the longest UI-thread step; the check is on the thread, not on
// the time.
TEST_F(MementoWizard, TheModelLoadsOffTheUiThread) {
  fs::remove(runtime_.Root() / "Model" / "ggml-base.bin");
  // A symlink to the real base model replaces the runtime's model, so loading takes a realistic
  // time.
  fs::create_symlink(test::TestWhisperBaseModel(), runtime_.Root() / "Model" / "ggml-base.bin");
  // A 150-second recording makes the reading step long enough to show on the timer.
  const auto recording = Record(test::StationRecording(150), "long.wav", 150);
  // Created before the form, so the callback is installed before any load starts and is still
  // installed while the form is reset.
  TModelLoadLog loadLog;
  auto form = Open(*recording);

  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0;
  qint64 longestStep = 0;
  qint64 nextStep = 0;  // the Next handler alone
  QTimer tick;
  tick.setInterval(10);
  bool started = false;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Before Next the gaps are not counted; afterwards each tick records how late it came, meaning
    // how long the UI thread was held.
    if (started) longestStep = std::max(longestStep, clock.elapsed() - lastTick);
    lastTick = clock.elapsed();
  });
  // Measured from Next on: the window's first paint before it is no part of the start.
  QTimer::singleShot(100, form.get(), [&] {
    lastTick = clock.elapsed();
    started = true;
    form->actNext->trigger();
    // The time spent in the Next handler alone, measured on the UI thread.
    nextStep = clock.elapsed() - lastTick;
  });
  lastTick = clock.elapsed();
  tick.start();
  // Until the recogniser runs (model loaded, recording read) or the start failed.
  ASSERT_TRUE(test::RunEventsUntil(
      [&] { return started && (form->wisTrans.Running() || !form->IsTranslating()); }, kRunTimeout));
  tick.stop();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  EXPECT_TRUE(form->wisTrans.Active());
  const auto loaders = loadLog.Loaders();
  // The model is loaded exactly once, and not on this test's thread, which is the UI thread.
  ASSERT_EQ(loaders.size(), 1u);
  EXPECT_NE(loaders[0], std::this_thread::get_id()) << "the model was loaded on the UI thread";
  EXPECT_TRUE(form->Busy());
  // RecordProperty adds the timings to the test report; they are recorded, not checked.
  RecordProperty("longest_ui_step_ms", static_cast<int>(longestStep));
  RecordProperty("next_step_ms", static_cast<int>(nextStep));
  std::printf("while the transcription started: Next took %lld ms, the longest UI-thread step "
              "(timer lateness) was %lld ms\n",
              static_cast<long long>(nextStep), static_cast<long long>(longestStep));
  // Destroying the window stops the run and joins its threads.
  form.reset();
}

// Errors found when Next is pressed on the chapter page: the page stays and nothing is run.
TEST_F(MementoWizard, GenerationChecksLeaveTheChapterPage) {
  const auto recording = Record(test::SpeechWav16kMono(), "a.wav", 3);
  auto form = Open(*recording);
  TranscribeToChapter(*form);
  // An ASSERT inside this lambda returns only from the lambda, so the test goes on to the next
  // case.
  const auto pressNext = [&](const char* expected) {
    errors_.clear();
    form->UpdateActions();
    form->actNext->trigger();
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(expected)) << errors_[0].toStdString();
    EXPECT_EQ(form->tbcMain->currentWidget(), form->itemChapter);
    EXPECT_FALSE(form->Busy());
  };
  {
    SCOPED_TRACE("a still picture is missing");
    // The picture is moved aside and moved back, so the later cases see it again.
    fs::rename("../Data/Clip/Brindle.jpg", "../Data/Clip/Brindle.moved");
    pressNext("The still picture ../Data/Clip/Brindle.jpg is missing");
    fs::rename("../Data/Clip/Brindle.moved", "../Data/Clip/Brindle.jpg");
  }
  {
    SCOPED_TRACE("the clip folder cannot be written");
    fs::remove_all("../Clips");
    // A file where the clip folder should be makes the clips unwritable; the folder is restored
    // afterwards.
    test::WriteFileBytes("../Clips", "a file where the folder should be");
    pressNext("Cannot write the clips to ../Clips/");
    fs::remove("../Clips");
    fs::create_directory("../Clips");
  }
  {
    SCOPED_TRACE("the duration is unknown and the file is gone");
    // A NAN duration with no file to measure it from is refused.
    const TRecording gone("Test Station", 0, NAN, "../Recordings/gone.wav");
    form->SetRecording(&gone);
    pressNext("The duration of the recording ../Recordings/gone.wav is unknown");
    // Restores the recording that the fixture owns; the gone recording is about to leave its
    // scope.
    form->SetRecording(recording.get());
  }
  // None of the refusals started a generation, so no command list was written.
  EXPECT_FALSE(fs::exists(kCommandListFile));
}

}  // namespace
}  // namespace lumenote
