// The caller's state: stop ends a run early with playable outputs, also inside a blocking network
// read; pause holds the run until it is lifted.
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumenote::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(FFToolsControl, StopMidRunLeavesAPlayableFile) {
  TempDir dir;
  fs::path out = dir / "stopped.mp4";
  RecordedRun run;
  run.state = [](RecordedRun& r) { return r.last_converted >= 3.0 ? 1 : 0; };
  EXPECT_EQ(run.Run({"-loop", "1", "-i", Media().picture_small.string(), "-i",
                     Media().recording_2min.string(), "-c:v", "libx264", "-c:a", "aac",
                     "-pix_fmt", "yuv420p", "-shortest", out.string()}),
            0);
  EXPECT_EQ(run.error_calls, 0);
  EXPECT_EQ(run.complete_calls, 1);
  auto facts = Probe(out);
  EXPECT_EQ(facts["streams.stream.0.codec_name"], "h264");
  EXPECT_EQ(facts["streams.stream.1.codec_name"], "aac");
  double duration = std::stod(facts["format.duration"]);
  EXPECT_GE(duration, 2.5);
  EXPECT_LT(duration, 30.0);  // ended long before the two minutes
  // Every frame up to the end decodes.
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(out) + " -f null - 2>&1"), 0);
}

TEST(FFToolsControl, PauseHoldsUntilLifted) {
  TempDir dir;
  fs::path wav = dir / "paused.wav";
  RecordedRun run;
  Clock::time_point pause_start{};
  size_t frames_at_pause = 0, frames_at_resume = 0;
  int polls_while_paused = 0;
  run.state = [&](RecordedRun& r) {
    if (pause_start == Clock::time_point{} && r.last_converted >= 1.0) {
      pause_start = Clock::now();
      frames_at_pause = r.audio.size();
    }
    if (pause_start == Clock::time_point{} || frames_at_resume) return 0;
    if (Clock::now() - pause_start < std::chrono::milliseconds(400)) {
      ++polls_while_paused;
      return 2;
    }
    frames_at_resume = r.audio.size();
    return 0;
  };
  EXPECT_EQ(run.Run({"-i", Media().speech_mp3.string(), "-ar", "16000", "-ac", "1", wav.string()}), 0);
  ASSERT_NE(pause_start, Clock::time_point{});
  EXPECT_GT(polls_while_paused, 5);                // held, polling the state
  EXPECT_EQ(frames_at_resume, frames_at_pause);    // nothing was delivered meanwhile
  EXPECT_GT(run.audio.size(), frames_at_resume);   // and it went on afterwards
  EXPECT_EQ(run.error_calls, 0);
  EXPECT_EQ(run.complete_calls, 1);
  EXPECT_NEAR(std::stod(Probe(wav)["format.duration"]), run.last_total, 0.1);
}

// A server that accepts and never answers: the input's open blocks until the stop request.
TEST(FFToolsControl, StopEndsABlockingNetworkRead) {
  TSilentServer server;
  TempDir dir;
  RecordedRun run;
  auto start = Clock::now();
  run.state = [&](RecordedRun&) {
    return Clock::now() - start > std::chrono::milliseconds(300) ? 1 : 0;
  };
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/stream.mp3";
  run.Run({"-i", url, "-ar", "16000", (dir / "capture.wav").string()});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // not the network timeout
  EXPECT_EQ(run.complete_calls, 1);
  EXPECT_EQ(run.error_calls, 0);  // a stop is not a failure
}

}  // namespace
}  // namespace lumenote::test
