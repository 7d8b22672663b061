// A run that cannot go on logs its error line, then calls ErrorProc, then CompleteProc, each
// once, and leaves no output file behind.
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A failed run removes only an output it opened itself; a file that was there before and that the
// run never opened keeps every byte.
TEST(FFToolsFailure, RemovesOnlyTheOutputItOpened) {
  struct OutputCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;  // between the input and the output
    bool existed_before;
    const char* line_part;  // what the run's error says
  };
  const OutputCase cases[] = {
      {"-n on an existing file", "keep.wav", {"-n"}, true, "already exists"},
      {"unknown encoder over an existing file", "keep.wav", {"-c:a", "nosuchcodec"}, true,
       "nosuchcodec"},
      // Opened, then the muxer refuses the header: nothing playable, so nothing is left.
      {"new file whose header fails", "new.ogg", {"-c:a", "pcm_s16le"}, false,
       "Could not write header"},
  };
  const std::string earlier = "RIFF earlier recording that must survive";
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path out = dir / c.file;
    if (c.existed_before) WriteFileBytes(out, earlier);
    std::vector<std::string> args{"-i", Media().speech_mp3.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out.string());
    RecordedRun run;
    EXPECT_NE(run.Run(args), 0);
    EXPECT_EQ(run.error_calls, 1);
    EXPECT_TRUE(std::any_of(run.events.begin(), run.events.end(), [&](const std::string& e) {
      return e.rfind("log:16:", 0) == 0 && e.find(c.line_part) != std::string::npos;
    }));
    if (c.existed_before) {
      ASSERT_TRUE(fs::exists(out));
      EXPECT_EQ(ReadFileBytes(out), earlier);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace lumenote::test
