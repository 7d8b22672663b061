/*
 * Tests conversion between QDateTime and TDateTime, which counts days from 1899-12-30 and holds
 * the time of day as a fraction. It also tests EncodeTime and DecodeTime for a time of day.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

TEST(DateTime, DayZeroAndKnownDates) {
  EXPECT_DOUBLE_EQ(FromQDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
  // 2000-01-01 is 36526 days after day zero, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(FromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(12, 0))), 36526.5);
  EXPECT_EQ(ToQDateTime(36526.5), QDateTime(QDate(2000, 1, 1), QTime(12, 0)));
}

TEST(DateTime, RoundTripsToTheMillisecond) {
  const QDateTime moment(QDate(2026, 12, 15), QTime(23, 59, 59, 999));
  EXPECT_EQ(ToQDateTime(FromQDateTime(moment)), moment);
}

TEST(DateTime, EncodeAndDecodeTimeOfDay) {
  const TDateTime value = EncodeTime(1, 2, 5, 500);
  const TimeParts parts = DecodeTime(value);
  EXPECT_EQ(parts.hours, 1);
  EXPECT_EQ(parts.minutes, 2);
  EXPECT_EQ(parts.seconds, 5);
  EXPECT_EQ(parts.milliseconds, 500);
  // Hours past 24 are kept, and a negative value decodes to 0 hours.
  EXPECT_EQ(DecodeTime(EncodeTime(25, 0, 0, 0)).hours, 25);  // past one day
  EXPECT_EQ(DecodeTime(-1.0).hours, 0);
}

}  // namespace
}  // namespace lumenote
