// Whole memento runs through the real wizard: a recording of the test station's speech is
// transcribed, translated, cut into clips by the converter and catalogued.
#include "memento/FormMemento.h"
#include "memento/job/SentencePlan.h"
#include "memento/job/SubtitleFiles.h"

#include "media/probe/AVProbe.h"
#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/memento/MementoFixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

using namespace std::chrono_literals;

constexpr auto kTranscribeTimeout = 600s;
constexpr auto kGenerateTimeout = 1500s;
constexpr const char* kStation = "Test Station";

double ProbedSeconds(const std::string& file) {
  TAVProbe probe;
  probe.SetFileName(file);
  probe.SetActive(true);
  return probe.Active() ? probe.Duration() : -1;
}

// Pieces of 15 UTF-16 units, cut here without the program's code.
std::vector<std::string> Cut15(const std::string& text) {
  const std::u16string units = QString::fromStdString(text).toStdU16String();
  std::vector<std::string> pieces;
  for (size_t at = 0; at < units.size(); at += 15) {
    pieces.push_back(QString::fromStdU16String(units.substr(at, 15)).toStdString());
  }
  return pieces;
}

bool AllLinesEndInCrLf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return !text.empty() && text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
}

class MementoGeneration : public ::testing::Test {
 protected:
  std::unique_ptr<TRecording> Record(int seconds) {
    const std::string file = "../Recordings/Test Station20260101_120000.wav";
    fs::copy_file(test::StationRecording(seconds), file, fs::copy_options::overwrite_existing);
    return std::make_unique<TRecording>(kStation, EncodeTime(12, 0, 0, 0),
                                        static_cast<float>(ProbedSeconds(file)), file);
  }
  std::unique_ptr<TFormMemento> Open(const TRecording& recording) {
    auto form = std::make_unique<TFormMemento>();
    form->SetRecording(&recording);
    form->wisTrans.SetThreads(2);  // two cores are all the tests may take
    form->OnErrorReport = [this](const QString& message) { errors_ << message; };
    form->show();
    form->UpdateActions();
    return form;
  }
  void WaitForChapterPage(TFormMemento& form) {
    ASSERT_TRUE(ServeUiUntil([&] { return form.tbcMain->currentWidget() == form.itemChapter; },
                             kTranscribeTimeout))
        << errors_.join("\n").toStdString();
    form.UpdateActions();
  }
  void Generate(TFormMemento& form) {
    form.UpdateActions();
    ASSERT_TRUE(form.actNext->isEnabled());
    // Next plans the run, checks the pictures and the folder and writes the lists on the UI
    // thread: its time is recorded (not judged) to show that step stays short.
    QElapsedTimer clock;
    clock.start();
    form.actNext->trigger();
    RecordProperty("generation_start_ms", static_cast<int>(clock.elapsed()));
    std::printf("Next on the chapter page took %lld ms\n", static_cast<long long>(clock.elapsed()));
    ASSERT_EQ(form.tbcMain->currentWidget(), form.itemConversion) << errors_.join("\n").toStdString();
  }
  void WaitForClips(TFormMemento& form) {
    ASSERT_TRUE(ServeUiUntil([&] { return form.IsConverted(); }, kGenerateTimeout));
    form.UpdateActions();
  }
  std::map<int32_t, TClipRow> ClipRowsByNumber() {
    std::map<int32_t, TClipRow> rows;
    for (const TClipRow& row : runtime_.DataModule().QueryClips()) {
      EXPECT_TRUE(rows.emplace(row.clip, row).second) << "clip " << row.clip << " catalogued twice";
    }
    return rows;
  }

  test::TMementoRuntime runtime_;
  QStringList errors_;
};

void ExpectSubtitleFilesInForm(const TFormMemento& form, const std::string& translation) {
  const TSegmentList& segments = form.SegmentList();
  std::string source = "\xEF\xBB\xBF", target = source, combined = source;
  for (size_t i = 0; i < segments.size(); ++i) {
    const TSegment& segment = *segments[i];
    EXPECT_EQ(segment.Translation, translation);
    const std::string head = std::to_string(i + 1) + "\r\n" + FormatSrtTime(segment.Fromtime) +
                             " --> " + FormatSrtTime(segment.ToTime) + "\r\n";
    std::string lines;
    for (const std::string& piece : Cut15(translation)) lines += piece + "\r\n";
    source += head + segment.Text + "\r\n\r\n";
    target += head + lines + "\r\n";
    combined += head + segment.Text + "\r\n" + lines + "\r\n";
  }
  EXPECT_EQ(test::ReadFileBytes(kSourceSrtFile), source);
  EXPECT_EQ(test::ReadFileBytes(kTargetSrtFile), target);
  EXPECT_EQ(test::ReadFileBytes(kCombinedSrtFile), combined);
  for (const char* file : {kSourceSrtFile, kTargetSrtFile, kCombinedSrtFile}) {
    EXPECT_TRUE(AllLinesEndInCrLf(test::ReadFileBytes(file))) << file;
  }
}

// The transcription and translation of the station recording, and the three subtitle files.
TEST_F(MementoGeneration, StationRecordingIsTranscribedAndTranslated) {
  runtime_.ActivateTranslator();
  const auto recording = Record(150);
  ASSERT_NEAR(recording->AudioDuration(), 150, 0.1);
  auto form = Open(*recording);
  form->actNext->trigger();
  WaitForChapterPage(*form);

  // The generated speech model says " lumen" at the start of every three seconds.
  const TSegmentList& segments = form->SegmentList();
  ASSERT_EQ(segments.size(), 50u);
  EXPECT_EQ(FormatSrtTime(segments[0]->Fromtime), "00:00:00,000");
  EXPECT_EQ(FormatSrtTime(segments[0]->ToTime), "00:00:03,000");
  EXPECT_EQ(FormatSrtTime(segments[49]->Fromtime), "00:02:27,000");
  EXPECT_EQ(segments[0]->Text, " lumen");
  const std::string translation = dmApp().transLang.Translate(" lumen");
  ASSERT_GT(QString::fromStdString(translation).size(), 15) << "the cut into lines is not shown";
  ExpectSubtitleFilesInForm(*form, translation);
  EXPECT_EQ(form->lstSubtitle->count(), 50);
  test::SaveScreenshot(*form, "memento", "wizard-chapter");
}

// The whole run with a = 60 s and f = 2. Disabled for now: the transcoder library refuses the
// concat of the last group (its segments' audio outlasts their video by 40 ms, and the stream
// copy then meets a decreasing DTS, which Debian's ffmpeg moves forward and our library rejects
// with "Invalid argument"), so Clip_<stamp>_2.mp4 is not made. Enable it once the library
// adjusts such timestamps.
TEST_F(MementoGeneration, StationRecordingBecomesTwoCataloguedClips) {
  runtime_.ActivateTranslator();
  const auto recording = Record(150);
  auto form = Open(*recording);
  form->actNext->trigger();
  WaitForChapterPage(*form);
  ASSERT_EQ(form->SegmentList().size(), 50u);

  // a = 60 s, f = 2, Raw and Transcribe: N = 3 segments in two groups.
  form->edtDuration->setValue(1);
  form->edtSegCount->setValue(2);
  ASSERT_EQ(form->Templates(), (std::vector<TTemplateType>{TTemplateType::Raw, TTemplateType::Transcribe}));
  Generate(*form);
  form->UpdateActions();
  EXPECT_FALSE(form->actNext->isEnabled());
  EXPECT_EQ(form->actNext->text(), "Finish");
  EXPECT_TRUE(form->actCancel->isEnabled()) << "Cancel stops the generation";
  ASSERT_TRUE(ServeUiUntil([&] { return !form->imgPreview->pixmap().isNull(); }, kGenerateTimeout));
  test::SaveScreenshot(*form, "memento", "wizard-conversion");
  WaitForClips(*form);

  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  const std::string stamp = form->BaseFileNameOfRun();
  ASSERT_EQ(stamp.size(), 15u);
  const std::string wav = recording->FileName();
  const std::string style = ":force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'\"";
  const std::string encode =
      " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080"
      " -f segment -segment_time 60 -reset_timestamps 1 ";
  EXPECT_EQ(test::ReadFileBytes(kCommandListFile),
            "-loop 1 -i \"../Data/Clip/BrindleListen.jpg\" -i \"" + wav + "\"" + encode + "\"0_%d.mp4\"\r\n" +
                "-loop 1 -i \"../Data/Clip/Brindle.jpg\" -i \"" + wav +
                "\" -vf \"subtitles=../Recordings/src.srt" + style + encode + "\"1_%d.mp4\"\r\n" +
                "-f concat -safe 0 -i concat1.txt -c copy -aspect 16:9 \"../Clips/Clip_" + stamp + "_1.mp4\"\r\n" +
                "-f concat -safe 0 -i concat2.txt -c copy -aspect 16:9 \"../Clips/Clip_" + stamp + "_2.mp4\"\r\n");
  EXPECT_EQ(test::ReadFileBytes("concat1.txt"), "file 0_0.mp4\r\nfile 1_0.mp4\r\nfile 0_1.mp4\r\nfile 1_1.mp4\r\n");
  EXPECT_EQ(test::ReadFileBytes("concat2.txt"), "file 0_2.mp4\r\nfile 1_2.mp4\r\n");

  // Segments 0 and 1 in both variants, then segment 2 (30 s) in both.
  const std::string clip1 = "../Clips/Clip_" + stamp + "_1.mp4";
  const std::string clip2 = "../Clips/Clip_" + stamp + "_2.mp4";
  EXPECT_NEAR(ProbedSeconds(clip1), 240, 2);
  EXPECT_NEAR(ProbedSeconds(clip2), 60, 2);
  EXPECT_EQ(form->pbConversion->value(), 100);
  EXPECT_TRUE(form->actNext->isEnabled());
  EXPECT_EQ(form->actNext->text(), "Finish");

  // One row per clip; the clips list shows "<station> Clip <n>" for Clip_<stamp>_<n>.mp4.
  const auto rows = ClipRowsByNumber();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [number, row] : rows) {
    EXPECT_EQ(row.radio, kStation);
    EXPECT_DOUBLE_EQ(row.timestamp, recording->Timestamp());
    const TClip clip(row.radio, row.timestamp, 0, row.filename, row.clip);
    EXPECT_EQ(clip.Radio(), std::string(kStation) + " Clip " + std::to_string(number + 1));
    EXPECT_EQ(row.filename, "../Clips/Clip_" + stamp + "_" + std::to_string(number + 1) + ".mp4");
  }
  EXPECT_TRUE(rows.count(0) && rows.count(1));

  form->actNext->trigger();  // Finish
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
}

// The disk fills while the first clip is written: that clip is neither kept nor catalogued, the
// second is, and the user is told.
TEST_F(MementoGeneration, AClipThatCannotBeWrittenIsRemovedAndNotCatalogued) {
  const auto recording = Record(65);
  auto form = Open(*recording);
  form->actNext->trigger();
  WaitForChapterPage(*form);
  form->edtSegCount->setValue(1);
  form->lstTemplate->setCurrentRow(1);
  form->UpdateActions();
  form->actDelete->trigger();  // Raw alone: segment 0 (60 s) makes clip 1, segment 1 (5 s) clip 2
  ASSERT_EQ(form->Templates(), std::vector<TTemplateType>{TTemplateType::Raw});

  // Once the segments are rendered, files may grow to three quarters of segment 0 only.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  const auto render = form->cnvClip.OnTaskComplete;
  form->cnvClip.OnTaskComplete = [&](TObject* sender, int32_t index) {
    if (index == 0) {
      rlimit limited = previous;
      limited.rlim_cur = fs::file_size("0_0.mp4") * 3 / 4;
      setrlimit(RLIMIT_FSIZE, &limited);
    }
    render(sender, index);
  };
  Generate(*form);
  ASSERT_TRUE(ServeUiUntil([&] { return !form->imgPreview->pixmap().isNull(); }, kGenerateTimeout));
  test::SaveScreenshot(*form, "memento", "wizard-conversion");
  WaitForClips(*form);
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousSignal);

  const std::string stamp = form->BaseFileNameOfRun();
  EXPECT_FALSE(fs::exists("../Clips/Clip_" + stamp + "_1.mp4")) << "the partial clip is removed";
  EXPECT_NEAR(ProbedSeconds("../Clips/Clip_" + stamp + "_2.mp4"), 5, 0.5);
  const auto rows = ClipRowsByNumber();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows.count(1), 1u);
  EXPECT_EQ(rows.at(1).filename, "../Clips/Clip_" + stamp + "_2.mp4");
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains(QString::fromStdString("Clip_" + stamp + "_1.mp4 was not made")))
      << errors_[0].toStdString();
  EXPECT_TRUE(form->actNext->isEnabled()) << "Finish lets the user leave";
  form->close();
  EXPECT_FALSE(form->isVisible());
}

// The cue times of an SRT file, in seconds.
std::vector<std::pair<double, double>> CueTimes(const std::string& file) {
  const std::string text = test::ReadFileBytes(file);
  const std::regex time(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
  const auto seconds = [](const std::smatch& m, int at) {
    return std::stoi(m[at]) * 3600.0 + std::stoi(m[at + 1]) * 60.0 + std::stoi(m[at + 2]) +
           std::stoi(m[at + 3]) / 1000.0;
  };
  std::vector<std::pair<double, double>> cues;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), time); it != std::sregex_iterator(); ++it) {
    cues.emplace_back(seconds(*it, 1), seconds(*it, 5));
  }
  return cues;
}

// The bottom centre of a video's frame at `seconds`, where a short subtitle line is drawn, as small gray
// pixels decoded by Debian's ffmpeg.
std::string SubtitleArea(const std::string& video, double seconds) {
  std::string pixels;
  const int status = test::RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i '" + video +
                                          "' -frames:v 1 -vf crop=iw/4:ih/10:3*iw/8:9*ih/10,scale=96:27"
                                          " -pix_fmt gray -f rawvideo -",
                                      &pixels);
  EXPECT_EQ(status, 0) << video;
  return pixels;
}

double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
  return sum / static_cast<double>(a.size());
}

// Sentence-aligned clips over fixed lines (a random model says no sentences): two pieces, each
// its own clip in two variants. Every clip begins at its first line's start less the padding and
// ends after its last line's end, read back from the clip's subtitle file and its probed length.
TEST_F(MementoGeneration, SentenceAlignedClipsBeginAtALineAndEndAfterOne) {
  const auto recording = Record(70);
  auto form = Open(*recording);
  TSegmentList lines;
  const struct {
    double from, to;
    const char* text;
  } fixed[] = {{1, 4, " One."}, {5, 20, " Two."}, {21, 50, " Three."}, {52, 58, " Four."}, {60, 68, " Five."}};
  for (const auto& line : fixed) {
    auto segment = std::make_unique<TSegment>();
    segment->Fromtime = line.from / kSecondsPerDay;
    segment->ToTime = line.to / kSecondsPerDay;
    segment->Text = line.text;
    lines.push_back(std::move(segment));
  }
  form->Job().SetTranscript(std::move(lines));
  form->tbcMain->setCurrentWidget(form->itemChapter);
  form->actAddRaw->trigger();
  form->actAddTranscribe->trigger();
  form->edtSegCount->setValue(1);
  EXPECT_FALSE(form->chkSentences->isChecked()) << "off by default";
  EXPECT_FALSE(form->edtPadBefore->isEnabled());
  form->chkSentences->setChecked(true);
  EXPECT_TRUE(form->edtPadBefore->isEnabled());
  EXPECT_DOUBLE_EQ(form->edtPadBefore->value(), 0.25);
  EXPECT_DOUBLE_EQ(form->edtPadAfter->value(), 0.25);
  Generate(*form);
  WaitForClips(*form);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();

  // Lines 1-4 (57 s of speech) and line 5; each piece rendered twice, then two concats.
  const auto& pieces = form->Job().Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_TRUE(form->Plan().has_value());
  EXPECT_EQ(form->Plan()->Commands.size(), 6u);
  const std::string stamp = form->BaseFileNameOfRun();
  const size_t linesPerClip[] = {4, 1};
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE("clip " + std::to_string(g));
    const std::string clip = "../Clips/Clip_" + stamp + "_" + std::to_string(g) + ".mp4";
    const auto cues = CueTimes(ClipSubtitleFile(clip));
    ASSERT_EQ(cues.size(), 2 * linesPerClip[g - 1]) << "the lines once per variant";
    EXPECT_NEAR(cues.front().first, 0.25, 0.002) << "the clip begins a padding before its first line";
    const double length = ProbedSeconds(clip);
    const double piece = pieces[g - 1].End - pieces[g - 1].Start;
    EXPECT_NEAR(length, 2 * piece, 0.3);
    EXPECT_GT(length, cues.back().second) << "the clip ends after its last line";
    EXPECT_NEAR(cues.back().second, 2 * piece - 0.25, 0.002);
    // The second variant repeats the first one's lines a piece later.
    EXPECT_NEAR(cues[linesPerClip[g - 1]].first, piece + 0.25, 0.002);
  }
  EXPECT_EQ(ClipRowsByNumber().size(), 2u);

  // The subtitled variant of piece 0 (read from 0.75 s) shows " One." (1 s to 4 s of the
  // recording) from 0.25 s to 3.25 s: nothing at 0.1 s and at 3.6 s, which an unshifted filter
  // would still draw, and the line at 2 s.
  const std::string before = SubtitleArea("1_0.mp4", 0.1);
  EXPECT_LT(MeanDifference(before, SubtitleArea("1_0.mp4", 3.6)), 1.0) << "a line drawn after its end";
  EXPECT_GT(MeanDifference(before, SubtitleArea("1_0.mp4", 2.0)), 3.0) << "the line is not drawn";
}

// Without punctuation the option falls back to the fixed segments, says so, and writes no
// subtitle file beside the clip.
TEST_F(MementoGeneration, SentenceOptionWithoutPunctuationFallsBackAndSaysSo) {
  const auto recording = Record(10);
  auto form = Open(*recording);
  TSegmentList lines;
  for (int i = 0; i < 3; ++i) {
    auto segment = std::make_unique<TSegment>();
    segment->Fromtime = i * 3 / kSecondsPerDay;
    segment->ToTime = (i + 1) * 3 / kSecondsPerDay;
    segment->Text = " lumen";
    lines.push_back(std::move(segment));
  }
  form->Job().SetTranscript(std::move(lines));
  form->tbcMain->setCurrentWidget(form->itemChapter);
  form->actAddRaw->trigger();
  form->chkSentences->setChecked(true);
  Generate(*form);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("no sentence ends")) << errors_[0].toStdString();
  EXPECT_TRUE(form->Job().Pieces().empty());
  ASSERT_TRUE(form->Plan().has_value());
  ASSERT_EQ(form->Plan()->Commands.size(), 2u);
  EXPECT_NE(form->Plan()->Commands[0].find(" -f segment -segment_time 60 "), std::string::npos);
  WaitForClips(*form);
  const std::string clip = "../Clips/Clip_" + form->BaseFileNameOfRun() + "_1.mp4";
  EXPECT_NEAR(ProbedSeconds(clip), 10, 0.5);
  EXPECT_FALSE(fs::exists(ClipSubtitleFile(clip)));
  EXPECT_EQ(errors_.size(), 1) << errors_.join("\n").toStdString();
}

}  // namespace
}  // namespace lumenote
