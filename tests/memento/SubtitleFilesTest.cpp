/*
 * Tests SplitByLength, which cuts text into pieces of kSubtitleLineLength UTF-16 units, and the
 * two SRT writers, which render a segment list as numbered blocks. TargetSrtText writes only each
 * translation, split into lines. CombinedSrtText writes the original text above those lines. Both
 * writers use CRLF line ends and a leading byte order mark, and the expected strings fix these
 * exactly.
 */
#include "memento/job/SubtitleFiles.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using Pieces = std::vector<std::string>;

// The 40-character case shows the 15-unit cut: 15 + 15 + 10, with the last piece shorter. Empty
// text gives no pieces at all.
TEST(SplitByLength, CutsIntoFifteenUtf16Units) {
  const struct {
    const char* name;
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"empty", "", {}},
      {"shorter", "short", {"short"}},
      {"exactly 15", "abcdefghijklmno", {"abcdefghijklmno"}},
      {"40 characters", "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
       {"abcdefghijklmno", "pqrstuvwxyz0123", "456789ABCD"}},
      // Chinese characters are one unit each, though three UTF-8 bytes.
      {"16 Chinese characters", "一二三四五六七八九十一二三四五六",
       {"一二三四五六七八九十一二三四五", "六"}},
      {"spaces are kept", "  leading and trailing  ",
       {"  leading and t", "railing  "}},
      // An emoji is two units: the cut at 15 would halve it, so that piece ends early.
      {"surrogate pair at the cut", "abcdefghijklmn\xF0\x9F\x98\x80xyz",
       {"abcdefghijklmn", "\xF0\x9F\x98\x80xyz"}},
      {"surrogate pair before the cut", "abcdefghijklm\xF0\x9F\x98\x80xyz",
       {"abcdefghijklm\xF0\x9F\x98\x80", "xyz"}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since all cases share one EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitByLength(c.text, kSubtitleLineLength), c.pieces);
  }
}

// Milliseconds over 999 go whole into EncodeTime's millisecond argument.
std::unique_ptr<TSegment> Segment(int fromMs, int toMs, std::string text, std::string translation) {
  auto segment = std::make_unique<TSegment>();
  segment->Fromtime = EncodeTime(0, 0, 0, fromMs);
  segment->ToTime = EncodeTime(0, 0, 0, toMs);
  segment->Text = std::move(text);
  segment->Translation = std::move(translation);
  return segment;
}

TEST(SubtitleFiles, TargetAndCombinedFilesInSrtForm) {
  TSegmentList segments;
  // The leading space of the text is kept as is in the combined file.
  segments.push_back(Segment(0, 2500, " And so my fellow Americans",
                             "abcdefghijklmnopqrstuvwxyz0123456789ABCD"));
  // 3'723'004 ms is 3600000 + 120000 + 3004, hence 01:02:03,004. With an empty translation, the
  // target block has only its number and time line.
  segments.push_back(Segment(2500, 3'723'004, " ask not", ""));
  EXPECT_EQ(TargetSrtText(segments),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:02,500\r\n"
            "abcdefghijklmno\r\npqrstuvwxyz0123\r\n456789ABCD\r\n\r\n"
            "2\r\n00:00:02,500 --> 01:02:03,004\r\n\r\n");
  EXPECT_EQ(CombinedSrtText(segments),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:02,500\r\n And so my fellow Americans\r\n"
            "abcdefghijklmno\r\npqrstuvwxyz0123\r\n456789ABCD\r\n\r\n"
            "2\r\n00:00:02,500 --> 01:02:03,004\r\n ask not\r\n\r\n");
}

// An empty list still yields the byte order mark, never an empty string.
TEST(SubtitleFiles, NoSegmentsGiveOnlyTheByteOrderMark) {
  const TSegmentList none;
  EXPECT_EQ(TargetSrtText(none), "\xEF\xBB\xBF");
  EXPECT_EQ(CombinedSrtText(none), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace lumenote
