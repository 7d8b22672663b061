// The memento job without any window: its events in order, from the transcription to a
// catalogued clip.
#include "memento/job/MementoJob.h"
#include "memento/job/SubtitleFiles.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/memento/MementoFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

using namespace std::chrono_literals;

TEST(MementoJob, TranscribesAndMakesAClipWithoutAWindow) {
  test::TMementoRuntime runtime;
  // The job reads the recording from the path given to TRecording below, so the speech fixture is
  // copied there first.
  fs::copy_file(test::SpeechWav16kMono(), "../Recordings/a.wav");
  const TRecording recording("Test Station", EncodeTime(12, 0, 0, 0), 6, "../Recordings/a.wav");
  std::vector<std::string> events;
  // Counted before the job exists, so the last check can show that the job opened no top-level
  // window of its own.
  const auto windowsBefore = QApplication::topLevelWidgets().size();
  {
    // The job lives in its own scope so that it is destroyed before the recorded events and the
    // catalogued clips are checked.
    TMementoJob job;
    job.SetRecording(&recording);
    job.wisTrans.SetThreads(2);
    job.OnTranslationProgress = [&](int32_t done, int32_t total) {
      events.push_back("translated " + std::to_string(done) + "/" + std::to_string(total));
    };
    job.OnTranscribed = [&](const std::string& failures) { events.push_back("transcribed " + failures); };
    job.OnTranscriptionFailed = [&](const std::string& message) { events.push_back("failed " + message); };
    job.OnGenerated = [&](const std::vector<std::string>& failures) {
      events.push_back("generated, failures: " + std::to_string(failures.size()));
    };
    job.StartTranscription();
    EXPECT_TRUE(job.Busy());
    // Serves the UI until the transcription has ended; the assertion fails if 300 s pass first.
    ASSERT_TRUE(ServeUiUntil([&] { return !job.Transcribing(); }, 300s));
    // The speech fixture gives two segments over its six seconds.
    ASSERT_EQ(job.Segments().size(), 2u);
    EXPECT_TRUE(fs::exists(kSourceSrtFile));

    job.StartGeneration({1, 1, {TTemplateType::Raw}});
    EXPECT_TRUE(job.Generating());
    ASSERT_TRUE(ServeUiUntil([&] { return job.Converted(); }, 600s));
    EXPECT_FALSE(job.Busy());
    EXPECT_TRUE(fs::exists("../Clips/Clip_" + job.BaseFileName() + "_1.mp4"));
  }
  // Progress is reported at 0 before any line and then once per line; the empty failure text after
  // "transcribed " means no line failed.
  EXPECT_EQ(events, (std::vector<std::string>{"translated 0/2", "translated 1/2", "translated 2/2",
                                              "transcribed ", "generated, failures: 0"}));
  // The generated clip is also catalogued in the runtime's data module.
  EXPECT_EQ(runtime.DataModule().QueryClips().size(), 1u);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore) << "the job made a window";
}

}  // namespace
}  // namespace lumenote
