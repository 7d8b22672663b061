/*
 * Checks that segment bounds given in centiseconds become fractions of a day and SRT
 * "hh:mm:ss,mmm" strings, including spans of 24 hours or more and a negative bound that ends as
 * zero.
 */
#include "speech/Segment.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

struct TimeCase {
  int64_t centiseconds;
  // The expected value is centiseconds / 100 / 86400; for example, 150 gives 1.5 / 86400.
  double days;
  const char* srt;
};

TEST(Segment, BoundsBecomeTimeValuesAndSrtTimes) {
  const TimeCase cases[] = {
      {0, 0.0, "00:00:00,000"},
      {150, 1.5 / 86400, "00:00:01,500"},
      {325, 3.25 / 86400, "00:00:03,250"},
      {366'101, 3661.01 / 86400, "01:01:01,010"},
      {8'639'999, 86399.99 / 86400, "23:59:59,990"},
      // 24 hours and more are kept whole, not wrapped to a time of day.
      {8'640'000, 1.0, "24:00:00,000"},
      {9'000'050, 90000.5 / 86400, "25:00:00,500"},
      {-20, 0.0, "00:00:00,000"},
  };
  for (const TimeCase& c : cases) {
    const TDateTime value = SegmentTimeToDateTime(c.centiseconds);
    EXPECT_NEAR(value, c.days, 1e-12) << c.centiseconds;
    EXPECT_EQ(FormatSrtTime(value), c.srt) << c.centiseconds;
  }
}

}  // namespace
}  // namespace lumenote
