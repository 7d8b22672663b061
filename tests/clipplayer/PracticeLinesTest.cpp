// The clip player's practice logic: the A-B loop range, an SRT read into lines, and the line steps.
#include "player/PracticeLines.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumenote {
namespace {

TEST(LoopRange, EndsSetApartHoldOnceBothAreSetAndAlwaysRunForward) {
  struct TCase {
    const char* name;
    std::optional<double> start, end;
    bool active;
    std::optional<double> from, to;  // the range held
  };
  const TCase cases[] = {
      {"nothing set", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
      {"start only", 2.0, std::nullopt, false, 2.0, std::nullopt},
      {"end only", std::nullopt, 4.0, false, std::nullopt, 4.0},
      {"both", 2.0, 4.0, true, 2.0, 4.0},
      {"ends set the wrong way round", 4.0, 2.0, true, 2.0, 4.0},
      {"same place twice is no loop", 3.0, 3.1, false, 3.0, 3.1},
      {"a negative time counts from zero", -1.0, 2.0, true, 0.0, 2.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopRange loop;
    if (c.start) loop.SetStart(*c.start);
    if (c.end) loop.SetEnd(*c.end);
    EXPECT_EQ(loop.Active(), c.active);
    EXPECT_EQ(loop.Start(), c.from);
    EXPECT_EQ(loop.End(), c.to);
    loop.Clear();
    EXPECT_FALSE(loop.Active());
    EXPECT_FALSE(loop.Start());
  }
}

// The wizard's form (byte-order mark, CR LF, transcript and translation lines) and damaged files.
TEST(ClipLines, AnSrtGivesItsCuesInTimeOrderAndSkipsBrokenOnes) {
  const std::string wizard =
      "\xEF\xBB\xBF" "1\r\n00:00:00,250 --> 00:00:02,500\r\nHello there.\r\nBonjour.\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:05,000\r\nSecond line.\r\n\r\n";
  auto lines = ParseSrtLines(wizard);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0].Start, 0.25);
  EXPECT_DOUBLE_EQ(lines[0].End, 2.5);
  EXPECT_EQ(lines[0].Text, "Hello there.\nBonjour.");
  EXPECT_EQ(lines[1].Text, "Second line.");

  struct TCase {
    const char* name;
    std::string text;
    size_t count;
  };
  const TCase cases[] = {
      {"empty", "", 0},
      {"not subtitles", std::string("\x00\x01garbage\xff", 10), 0},
      {"a time line without its arrow", "1\n00:00:01,000 00:00:02,000\nx\n\n", 0},
      {"minutes out of range", "1\n00:75:01,000 --> 00:75:02,000\nx\n\n", 0},
      {"an end before its start", "1\n00:00:05,000 --> 00:00:02,000\nx\n\n", 0},
      {"a broken cue between good ones, LF only, no last empty line",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\nbroken --> time\nb\n\n3\n00:00:04.000 --> 00:00:05,000\nc", 2},
      {"out of order", "1\n00:00:09,000 --> 00:00:10,000\nlate\n\n2\n00:00:01,000 --> 00:00:02,000\nearly\n\n", 2},
      {"hours past a day", "1\n25:00:00,000 --> 25:00:01,000\nx\n\n", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    lines = ParseSrtLines(c.text);
    EXPECT_EQ(lines.size(), c.count);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].Start, lines[i].Start);
  }
  EXPECT_EQ(ParseSrtLines("1\n25:00:00,000 --> 25:00:01,000\nx\n\n")[0].Start, 90000);
}

TEST(ClipLines, TheFileBesideTheClipOrNone) {
  test::TempDir dir;
  const auto clip = dir / "Clip_20240101_120000_1.mp4";
  EXPECT_EQ(ClipLinesFile(clip), dir / "Clip_20240101_120000_1.srt");
  EXPECT_TRUE(ReadClipLines(clip).empty()) << "a clip without a subtitle file has no lines";
  test::WriteFileBytes(dir / "Clip_20240101_120000_1.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nx\r\n\r\n");
  EXPECT_EQ(ReadClipLines(clip).size(), 1u);
}

// Lines at 1-3, 4-6 and 10-12 s, a gap between the second and the third.
TEST(LineSteps, CurrentNextAndPreviousFromAPosition) {
  const std::vector<TClipLine> lines = {{1, 3, "one"}, {4, 6, "two"}, {10, 12, "three"}};
  struct TCase {
    double position;
    int current, next, previous;
  };
  const TCase cases[] = {
      {0.0, -1, 0, -1},   // before the first line
      {0.8, 0, 1, 0},     // a seek to the first line that stopped short
      {1.0, 0, 1, 0},     // the first line: previous stays there
      {2.9, 0, 1, 0},
      {3.5, 0, 1, 0},     // the gap after a line belongs to it
      {3.8, 1, 2, 0},     // short of the second line's start, within the tolerance
      {5.0, 1, 2, 0},
      {8.0, 1, 2, 0},
      {10.0, 2, -1, 1},   // the last line: no next
      {50.0, 2, -1, 1},   // past the end
      {NAN, -1, -1, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(CurrentLineIndex(lines, c.position), c.current);
    EXPECT_EQ(NextLineIndex(lines, c.position), c.next);
    EXPECT_EQ(PreviousLineIndex(lines, c.position), c.previous);
  }
  EXPECT_EQ(CurrentLineIndex({}, 5), -1);
  EXPECT_EQ(NextLineIndex({}, 5), -1);
  EXPECT_EQ(PreviousLineIndex({}, 5), -1);
}

}  // namespace
}  // namespace lumenote
