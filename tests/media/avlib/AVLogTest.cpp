/*
 * Checks the routing of FFmpeg's av_log output to an IAVLogger registered for the calling thread
 * by a TAVThreadLogger, which lasts only as long as that object. Lines above the logger's level
 * are dropped, whitespace and line ends are trimmed, blank lines are dropped, long lines are cut
 * at 2047 characters, and an exception from the logger does not leave av_log. Also checks the
 * level-to-number table and that the library setup runs once per load after an unload.
 */
#include "media/avlib/AVLibrary.h"
#include "media/avlib/AVLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <thread>
#include <utility>
#include <vector>

namespace lumenote {
namespace {

// Keeps every delivered line with its level, and reports a fixed level chosen at construction.
class TRecordingLogger : public IAVLogger {
 public:
  explicit TRecordingLogger(int32_t level) : FLevel(level) {}
  void DoLog(int32_t level, const std::string& Log) override { Lines.emplace_back(level, Log); }
  int32_t GetLogLevel() override { return FLevel; }
  std::vector<std::pair<int32_t, std::string>> Lines;

 private:
  int32_t FLevel;
};

class AVLogTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadAVLibraries(); }
};

TEST_F(AVLogTest, RoutesLinesOfTheRegisteredThreadFilteredByLevelAndTrimmed) {
  TRecordingLogger logger(AVLogLevelToFFmpeg(llWarning));
  {
    TAVThreadLogger registration(&logger);
    av_log(nullptr, AV_LOG_ERROR, "  error %d\n", 7);
    av_log(nullptr, AV_LOG_WARNING, "warning\r\n");
    av_log(nullptr, AV_LOG_INFO, "info is too verbose\n");
    av_log(nullptr, AV_LOG_ERROR, " \t\n");
  }
  av_log(nullptr, AV_LOG_ERROR, "after removal\n");
  // Error is 16 and warning 24; info at 32 exceeds the warning level, the blank line is trimmed to
  // nothing, and the line after the registration's scope reaches no one.
  const std::vector<std::pair<int32_t, std::string>> expected = {{16, "error 7"}, {24, "warning"}};
  EXPECT_EQ(logger.Lines, expected);
}

TEST_F(AVLogTest, WarningIsDroppedForAnErrorLevelLogger) {
  TRecordingLogger logger(AVLogLevelToFFmpeg(llError));
  TAVThreadLogger registration(&logger);
  av_log(nullptr, AV_LOG_WARNING, "dropped\n");
  EXPECT_TRUE(logger.Lines.empty());
}

TEST_F(AVLogTest, LinesOfAnotherThreadDoNotReachThisThreadsLogger) {
  TRecordingLogger logger(AVLogLevelToFFmpeg(llDebug));
  TAVThreadLogger registration(&logger);
  // The line is written on a thread with no registration, so this thread's logger must not see it.
  std::thread other([] { av_log(nullptr, AV_LOG_ERROR, "from an unregistered thread\n"); });
  other.join();
  EXPECT_TRUE(logger.Lines.empty());
}

TEST_F(AVLogTest, LongLinesAreCutAt2047Characters) {
  TRecordingLogger logger(AVLogLevelToFFmpeg(llDebug));
  TAVThreadLogger registration(&logger);
  const std::string longText(5000, 'x');
  av_log(nullptr, AV_LOG_ERROR, "%s", longText.c_str());
  ASSERT_EQ(logger.Lines.size(), 1u);
  EXPECT_EQ(logger.Lines[0].second.size(), 2047u);
}

TEST_F(AVLogTest, ALoggerThatThrowsDoesNotUnwindThroughFFmpeg) {
  struct TThrowingLogger : IAVLogger {
    void DoLog(int32_t, const std::string&) override { throw std::runtime_error("handler"); }
    // 48 is the debug level, so the error line surely reaches the throwing handler.
    int32_t GetLogLevel() override { return 48; }
  } logger;
  TAVThreadLogger registration(&logger);
  EXPECT_NO_THROW(av_log(nullptr, AV_LOG_ERROR, "line\n"));
}

TEST(AVLogLevel, MapsToFFmpegNumbers) {
  const std::vector<std::pair<TAVLogLevel, int32_t>> table = {
      {llPanic, 0}, {llFatal, 8},    {llError, 16}, {llWarning, 24},
      {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}, {static_cast<TAVLogLevel>(99), 48}};
  for (const auto& [level, number] : table) EXPECT_EQ(AVLogLevelToFFmpeg(level), number);
}

TEST(AVLibrary, SecondLoadDoesNotRepeatTheSetupButLoadAfterUnloadDoes) {
  LoadAVLibraries();
  const int count = AVSetupCount();
  LoadAVLibraries();
  EXPECT_EQ(AVSetupCount(), count);
  EXPECT_TRUE(AVLibrariesLoaded());
  EXPECT_TRUE(FFToolsLibraryLoaded());

  UnloadAVLibraries();
  // A second unload in a row is harmless, and the following load runs the setup again.
  UnloadAVLibraries();
  EXPECT_FALSE(AVLibrariesLoaded());
  EXPECT_FALSE(FFToolsLibraryLoaded());
  LoadAVLibraries();
  EXPECT_EQ(AVSetupCount(), count + 1);
  EXPECT_TRUE(AVLibrariesLoaded());
}

}  // namespace
}  // namespace lumenote
