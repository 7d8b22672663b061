// Leaving the wizard while it works: Cancel, the close box and Escape stop the transcription, the
// translation and the generation, keep the transcript once written and leave no partial clip and
// no catalogue row for one. The translation pass shows its own progress.
#include "memento/FormMemento.h"
#include "memento/job/SubtitleFiles.h"

#include "media/probe/AVProbe.h"
#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/memento/MementoFixtures.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 900s;

int32_t SrtEntries(const std::string& file) {
  const std::string text = test::ReadFileBytes(file);
  int32_t entries = 0;
  for (size_t at = text.find(" --> "); at != std::string::npos; at = text.find(" --> ", at + 1)) ++entries;
  return entries;
}

std::vector<std::string> ClipFolderFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kClipsFolder)) files.push_back(entry.path().filename().string());
  return files;
}

class MementoCancel : public ::testing::Test {
 protected:
  std::unique_ptr<TRecording> Record(int seconds) {
    const std::string file = "../Recordings/Test Station20260101_120000.wav";
    fs::copy_file(test::StationRecording(seconds), file, fs::copy_options::overwrite_existing);
    return std::make_unique<TRecording>("Test Station", EncodeTime(12, 0, 0, 0),
                                        static_cast<float>(seconds), file);
  }
  std::unique_ptr<TFormMemento> Open(const TRecording& recording) {
    auto form = std::make_unique<TFormMemento>();
    form->SetRecording(&recording);
    form->wisTrans.SetThreads(2);  // two cores are all the tests may take
    form->OnErrorReport = [this](const QString& message) { errors_ << message; };
    // The label at every change of the bar: the translation's counts as the user sees them.
    QObject::connect(form->pbTranslate, &QProgressBar::valueChanged, form.get(),
                     [this, f = form.get()] { labels_.push_back(f->lblTrans->text().toStdString()); });
    form->show();
    form->UpdateActions();
    return form;
  }
  std::vector<std::string> TranslationLabels() const {
    std::vector<std::string> seen;
    for (const std::string& label : labels_) {
      if (label.rfind("Translating", 0) == 0) seen.push_back(label);
    }
    return seen;
  }
  void ExpectClosedByCancel(TFormMemento& form) {
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(form.IsCancelled());
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(form.wisTrans.Running()) << "the window closed before the recogniser stopped";
    EXPECT_FALSE(form.cnvClip.Running()) << "the window closed before the converter stopped";
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  }

  test::TMementoRuntime runtime_;
  QStringList errors_;
  std::vector<std::string> labels_;
};

// The three ways out, each while the recogniser is part way through the recording: nothing of
// the run is written.
TEST_F(MementoCancel, WhileTranscribing) {
  const auto recording = Record(150);
  const struct {
    const char* name;
    void (*leave)(TFormMemento&);
  } ways[] = {
      {"Cancel", [](TFormMemento& form) { form.actCancel->trigger(); }},
      {"the close box", [](TFormMemento& form) { form.close(); }},
      {"Escape", [](TFormMemento& form) { form.reject(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    errors_.clear();
    auto form = Open(*recording);
    form->actNext->trigger();
    ASSERT_TRUE(ServeUiUntil([&] { return form->wisTrans.Running() || !form->IsTranslating(); }, kTimeout));
    ASSERT_TRUE(form->wisTrans.Running()) << errors_.join("\n").toStdString();
    form->UpdateActions();
    EXPECT_TRUE(form->actCancel->isEnabled());
    EXPECT_LT(form->pbTranslate->value(), 100);
    way.leave(*form);
    ExpectClosedByCancel(*form);
    EXPECT_FALSE(fs::exists(kSourceSrtFile));
    EXPECT_FALSE(fs::exists(kTargetSrtFile));
  }
  EXPECT_TRUE(fs::exists(recording->FileName())) << "the recording itself stays";
}

// A model load cannot be cut short. Cancel and Escape while it runs leave the window responsive
// and saying "Cancelling", and it closes by itself once the load has ended, with nothing started.
// The model comes through a named pipe, so the load lasts until the test sends it.
TEST_F(MementoCancel, WhileTheModelLoadsTheWindowStaysResponsiveAndClosesOnceTheLoadEnds) {
  const auto recording = Record(20);
  const fs::path model = runtime_.Root() / "Model" / "ggml-base.bin";
  const fs::path realModel = fs::canonical(model);
  const struct {
    const char* name;
    void (*leave)(TFormMemento&);
  } ways[] = {
      {"Cancel", [](TFormMemento& form) { form.actCancel->trigger(); }},
      {"Escape", [](TFormMemento& form) { form.reject(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    fs::remove(model);
    ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
    auto form = Open(*recording);
    form->actNext->trigger();  // the starter now waits in the model's open for a writer
    // The model is sent once the window was seen waiting, or after a minute: a Cancel that
    // waited for the load then returns, and the checks below fail instead of hanging.
    std::atomic<bool> send{false};
    std::thread sender([&] {
      for (int i = 0; i < 600 && !send; ++i) std::this_thread::sleep_for(100ms);
      std::ifstream in(realModel, std::ios::binary);
      std::ofstream out(model, std::ios::binary);
      out << in.rdbuf();
    });
    way.leave(*form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Job().StopPending());
    EXPECT_EQ(form->lblTrans->text().toStdString(), "Cancelling");
    bool served = false;
    PostToUiThread([&] { served = true; });
    EXPECT_TRUE(ServeUiUntil([&] { return served; }, 10s)) << "the UI thread is held";
    EXPECT_TRUE(form->isVisible());
    send = true;
    const bool closed = ServeUiUntil([&] { return !form->isVisible(); }, kTimeout);
    sender.join();
    ASSERT_TRUE(closed);
    ExpectClosedByCancel(*form);
    EXPECT_FALSE(form->Job().StopPending());
    EXPECT_FALSE(fs::exists(kSourceSrtFile)) << "nothing was transcribed";
  }
  fs::remove(model);
  fs::create_symlink(realModel, model);
}

// Cancel after a few of the 50 lines were translated: the transcript stays written, the
// translation files are not, and the counts shown went up one line at a time.
TEST_F(MementoCancel, WhileTranslating) {
  runtime_.ActivateTranslator();
  const auto recording = Record(150);
  auto form = Open(*recording);
  form->actNext->trigger();
  ASSERT_TRUE(ServeUiUntil([&] { return TranslationLabels().size() >= 3 || !form->IsTranslating(); }, kTimeout));
  ASSERT_TRUE(form->IsTranslating()) << errors_.join("\n").toStdString();
  form->actCancel->trigger();
  ExpectClosedByCancel(*form);
  EXPECT_EQ(SrtEntries(kSourceSrtFile), 50) << "the finished transcript is kept";
  EXPECT_FALSE(fs::exists(kTargetSrtFile));
  EXPECT_FALSE(fs::exists(kCombinedSrtFile));
  const std::vector<std::string> labels = TranslationLabels();
  ASSERT_GE(labels.size(), 3u);
  EXPECT_LT(labels.size(), 51u) << "the pass went on after Cancel";
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i], "Translating " + std::to_string(i) + " of 50");
  }
}

// A translator that refuses every line (an unknown target language): the transcription is kept,
// every line counted, the lines left without a translation, and the user told once.
TEST_F(MementoCancel, RefusedTranslationsKeepTheTranscript) {
  runtime_.ActivateTranslator();
  dmApp().transLang.SetTargetLang("xxx_Yyyy");
  const auto recording = Record(15);
  auto form = Open(*recording);
  form->actNext->trigger();
  ASSERT_TRUE(ServeUiUntil([&] { return form->tbcMain->currentWidget() == form->itemChapter; }, kTimeout))
      << errors_.join("\n").toStdString();
  ASSERT_EQ(form->SegmentList().size(), 5u);
  for (const auto& segment : form->SegmentList()) {
    EXPECT_EQ(segment->Text, " lumen");
    EXPECT_EQ(segment->Translation, "");
  }
  EXPECT_EQ(form->lstSubtitle->count(), 5);
  EXPECT_EQ(SrtEntries(kSourceSrtFile), 5);
  EXPECT_EQ(SrtEntries(kTargetSrtFile), 5);
  EXPECT_EQ(TranslationLabels(), (std::vector<std::string>{"Translating 0 of 5", "Translating 1 of 5",
                                                           "Translating 2 of 5", "Translating 3 of 5",
                                                           "Translating 4 of 5", "Translating 5 of 5"}));
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].startsWith("5 lines of 5 could not be translated")) << errors_[0].toStdString();
  EXPECT_TRUE(errors_[0].contains("xxx_Yyyy")) << errors_[0].toStdString();
}

// Raw alone, a clip per segment: segment 0 (60 s) makes clip 1, segment 1 (10 s) clip 2. The
// converter is held while it writes clip 2, then Cancel: clip 1, whole, stays with its row;
// the partial clip 2 goes and gets none; the transcript and the rendered segments stay.
TEST_F(MementoCancel, WhileGenerating) {
  const auto recording = Record(70);
  auto form = Open(*recording);
  form->actNext->trigger();
  ASSERT_TRUE(ServeUiUntil([&] { return form->tbcMain->currentWidget() == form->itemChapter; }, kTimeout))
      << errors_.join("\n").toStdString();
  form->edtSegCount->setValue(1);
  form->lstTemplate->setCurrentRow(1);
  form->UpdateActions();
  form->actDelete->trigger();
  ASSERT_EQ(form->Templates(), std::vector<TTemplateType>{TTemplateType::Raw});

  std::atomic<int32_t> completed{0};
  const auto complete = form->cnvClip.OnTaskComplete;
  form->cnvClip.OnTaskComplete = [&](TObject* sender, int32_t index) {
    complete(sender, index);
    completed = index + 1;
  };
  bool held = false;
  bool partialSeen = false;
  const auto progress = form->cnvClip.OnProgress;
  form->cnvClip.OnProgress = [&](TObject* sender) {
    progress(sender);
    // The segment command and the concat of clip 1 are done: the concat of clip 2 runs.
    if (held || completed.load() != 2) return;
    partialSeen = fs::exists("../Clips/Clip_" + form->BaseFileNameOfRun() + "_2.mp4");
    form->cnvClip.Pause();
    held = true;
  };
  form->UpdateActions();
  form->actNext->trigger();
  ASSERT_EQ(form->tbcMain->currentWidget(), form->itemConversion) << errors_.join("\n").toStdString();
  ASSERT_TRUE(ServeUiUntil([&] { return held || form->IsConverted(); }, kTimeout));
  ASSERT_TRUE(held) << "the converter finished before the concat of clip 2 reported progress";
  EXPECT_TRUE(partialSeen) << "clip 2 was not being written";
  form->UpdateActions();
  EXPECT_TRUE(form->actCancel->isEnabled());
  form->actCancel->trigger();
  ExpectClosedByCancel(*form);

  const std::string stamp = form->BaseFileNameOfRun();
  EXPECT_EQ(ClipFolderFiles(), std::vector<std::string>{"Clip_" + stamp + "_1.mp4"});
  TAVProbe probe;
  probe.SetFileName("../Clips/Clip_" + stamp + "_1.mp4");
  probe.SetActive(true);
  EXPECT_NEAR(probe.Duration(), 60, 1);
  const auto rows = runtime_.DataModule().QueryClips();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].filename, "../Clips/Clip_" + stamp + "_1.mp4");
  EXPECT_EQ(SrtEntries(kSourceSrtFile), 24);
  EXPECT_TRUE(fs::exists("0_0.mp4") && fs::exists("0_1.mp4")) << "the work files stay";
}

}  // namespace
}  // namespace lumenote
