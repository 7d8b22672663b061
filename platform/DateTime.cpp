/*
 * Converts between Qt local date-times and a double of days since the epoch, whose fraction is the
 * time of day. FromQDateTime counts calendar days and the local time of day apart, and ToQDateTime
 * splits them back. FormatDateTime goes through ToQDateTime. EncodeTime and DecodeTime work on
 * milliseconds alone, for times of day and durations.
 */
#include "platform/DateTime.h"

#include <cmath>

namespace lumenote {
namespace {
// Day zero of TDateTime.
const QDateTime& Epoch() {
  static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
  return epoch;
}
}  // namespace

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }

TDateTime FromQDateTime(const QDateTime& value) {
  // Count calendar days and the local time of day separately, so that daylight-saving shifts
  // do not move the time of day.
  const QDateTime local = value.toLocalTime();
  const double days = static_cast<double>(Epoch().date().daysTo(local.date()));
  const double dayFraction = local.time().msecsSinceStartOfDay() / kMillisecondsPerDay;
  return days + dayFraction;
}

QDateTime ToQDateTime(TDateTime value) {
  // Floor rather than truncation keeps the fraction non-negative. For example, -0.25 gives
  // wholeDays -1 and a fraction of 0.75, which is 1899-12-29 18:00.
  const double wholeDays = std::floor(value);
  auto msecs = static_cast<int64_t>(std::llround((value - wholeDays) * kMillisecondsPerDay));
  QDate date = Epoch().date().addDays(static_cast<int64_t>(wholeDays));
  // Rounding can reach a whole day, for example a fraction of 0.9999999999 gives 86,400,000 ms,
  // which QTime cannot hold. That case carries over to midnight of the next day.
  if (msecs >= static_cast<int64_t>(kMillisecondsPerDay)) {
    date = date.addDays(1);
    msecs = 0;
  }
  return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)), Qt::LocalTime);
}

TDateTime EncodeTime(int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds) {
  const double total = ((static_cast<double>(hours) * 60.0 + static_cast<double>(minutes)) * 60.0 +
                        static_cast<double>(seconds)) * 1000.0 + static_cast<double>(milliseconds);
  return total / kMillisecondsPerDay;
}

TimeParts DecodeTime(TDateTime value) {
  TimeParts parts;
  // The negated test also sends NaN to the all-zero result.
  if (!(value > 0.0)) return parts;
  // Example: 1.5 days is 129,600,000 ms, which splits into 36 h 0 min 0 s 0 ms.
  auto total = static_cast<int64_t>(std::llround(value * kMillisecondsPerDay));
  parts.milliseconds = static_cast<int>(total % 1000);
  total /= 1000;
  parts.seconds = static_cast<int>(total % 60);
  total /= 60;
  parts.minutes = static_cast<int>(total % 60);
  parts.hours = total / 60;
  return parts;
}

QString FormatDateTime(const QString& format, TDateTime value) {
  return ToQDateTime(value).toString(format);
}

}  // namespace lumenote
