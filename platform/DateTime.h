#pragma once
// Date-time values as the rest of the program keeps them: a double counting days since
// 1899-12-30 00:00 local time, the fraction being the time of day. A time of day alone (segment
// bounds, durations) is the fraction without whole days.

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace lumenote {

using TDateTime = double;

constexpr double kMillisecondsPerDay = 86'400'000.0;
constexpr double kSecondsPerDay = 86'400.0;

// The current local date and time.
TDateTime Now();

TDateTime FromQDateTime(const QDateTime& value);
QDateTime ToQDateTime(TDateTime value);

// A time of day (or a duration below one day) from its parts; parts may overflow upwards, so
// EncodeTime(0, 0, 0, 90'000) is 90 seconds.
TDateTime EncodeTime(int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds);

struct TimeParts {
  int64_t hours = 0;  // may exceed 23 for values of more than a day
  int minutes = 0;
  int seconds = 0;
  int milliseconds = 0;
};
// Splits a non-negative value into hours, minutes, seconds and milliseconds, rounded to the
// nearest millisecond. Negative values are treated as zero.
TimeParts DecodeTime(TDateTime value);

// Formats with Qt's date-time format syntax ("yyyyMMdd_HHmmss", "yyyy-MM-dd HH:mm:ss").
QString FormatDateTime(const QString& format, TDateTime value);

}  // namespace lumenote
