/*
 * Converts whisper.cpp segment bounds in centiseconds to day-fraction time values, and formats
 * such values as SRT timestamps.
 */
#include "speech/Segment.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace lumenote {

TDateTime SegmentTimeToDateTime(int64_t centiseconds) {
  // Milliseconds are split into whole units before each is divided by its count per day; e.g. 366
  // centiseconds give m = 3660, that is 0 h, 0 min, 3 s and 660 ms.
  const int64_t m = std::max<int64_t>(centiseconds, 0) * 10;
  const int64_t hours = m / 3'600'000;
  const int64_t minutes = (m % 3'600'000) / 60'000;
  const int64_t seconds = (m % 60'000) / 1000;
  const int64_t milliseconds = m % 1000;
  return hours / 24.0 + minutes / 1440.0 + seconds / 86400.0 + milliseconds / 86'400'000.0;
}

std::string FormatSrtTime(TDateTime value) {
  const TimeParts parts = DecodeTime(value);
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02d:%02d,%03d", parts.hours, parts.minutes, parts.seconds,
                parts.milliseconds);
  return text;
}

}  // namespace lumenote
