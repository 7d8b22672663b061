// A run that cannot go on logs its error line, then calls ErrorProc, then CompleteProc, each
// once, and leaves no output file behind.
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

namespace lumenote::test {
namespace {

namespace fs = std::filesystem;

struct FailureCase {
  const char* name;
  std::function<std::vector<std::string>(const TempDir&)> args;
  const char* line_part;  // what the error line names
};

TEST(FFToolsFailure, ErrorLineThenErrorThenCompleteOnce) {
  const FailureCase cases[] = {
      {"unknown option",
       [](const TempDir& d) {
         return std::vector<std::string>{"-i", Media().speech_mp3.string(), "-frobnicate", "1",
                                         (d / "out.wav").string()};
       },
       "frobnicate"},
      {"missing input",
       [](const TempDir& d) {
         return std::vector<std::string>{"-i", (d / "absent.mp3").string(), (d / "out.wav").string()};
       },
       "absent.mp3"},
      {"bad input",
       [](const TempDir& d) {
         std::string noise(20000, '\0');
         for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
         WriteFileBytes(d / "noise.mp3", noise);
         return std::vector<std::string>{"-i", (d / "noise.mp3").string(), (d / "out.wav").string()};
       },
       "noise.mp3"},
      {"option without its value",
       [](const TempDir& d) {
         return std::vector<std::string>{"-i", Media().speech_mp3.string(), (d / "out.wav").string(),
                                         "-ar"};
       },
       "ar"},
      {"unknown encoder",
       [](const TempDir& d) {
         return std::vector<std::string>{"-i", Media().speech_mp3.string(), "-c:a", "nosuchcodec",
                                         (d / "out.wav").string()};
       },
       "nosuchcodec"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordedRun run;
    EXPECT_NE(run.Run(c.args(dir)), 0);
    EXPECT_EQ(run.error_calls, 1);
    EXPECT_EQ(run.complete_calls, 1);
    ASSERT_GE(run.events.size(), 3u);
    EXPECT_EQ(run.events[run.events.size() - 1], "complete");
    EXPECT_EQ(run.events[run.events.size() - 2], "error");
    const std::string& last_line = run.events[run.events.size() - 3];
    EXPECT_EQ(last_line.rfind("log:16:", 0), 0u) << last_line;
    EXPECT_NE(last_line.find(c.line_part), std::string::npos) << last_line;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

}  // namespace
}  // namespace lumenote::test
