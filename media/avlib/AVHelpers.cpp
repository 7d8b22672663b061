/*
 * Stand-alone media helpers: rotation from a display matrix, time text, filling a delimited list,
 * stream numbers from URLs, and clamping. DisplayMatrix and Format are local to this file.
 */
#include "media/avlib/AVHelpers.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumenote {
namespace {

// Frame side data wins over stream side data; null when neither has a display matrix.
const int32_t* DisplayMatrix(const AVFrame* frame, const AVStream* stream) {
  if (frame != nullptr) {
    const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
    if (side != nullptr) return reinterpret_cast<const int32_t*>(side->data);
  }
  if (stream != nullptr) {
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (data != nullptr) return reinterpret_cast<const int32_t*>(data);
  }
  return nullptr;
}

// snprintf cuts the result to 63 characters, which is plenty for the time strings below.
std::string Format(const char* format, auto... values) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

double StreamRotation(const AVFrame* frame, const AVStream* stream) {
  const int32_t* matrix = DisplayMatrix(frame, stream);
  const double theta = matrix == nullptr ? 0.0 : -av_display_rotation_get(matrix);
  // Folds theta into [0, 360): −90 gives floor(−0.2475) = −1, so the result is 270. The 0.0025
  // term turns angles just under 360 into small negatives: 359.5 gives floor(1.0011) = 1, so the
  // result is −0.5.
  return theta - 360.0 * std::floor(theta / 360.0 + 0.0025);
}

std::string FormatMediaTime(double seconds, bool shortForm) {
  const int64_t whole = static_cast<int64_t>(seconds);
  const int64_t hours = whole / 3600;
  const int64_t minutes = whole / 60 - hours * 60;
  const int64_t secs = whole % 60;
  // Fractions are truncated, not rounded. Example: 3725.25 gives hours 1, minutes 62 − 60 = 2,
  // secs 5, millis 250, so the text is "01:02:05.250", or "01:02:05" in short form.
  const int64_t millis = static_cast<int64_t>((seconds - static_cast<double>(whole)) * 1000.0);
  const auto h = static_cast<long long>(hours), m = static_cast<long long>(minutes),
             s = static_cast<long long>(secs), ms = static_cast<long long>(millis);
  if (!shortForm) return Format("%.2lld:%.2lld:%.2lld.%.2lld", h, m, s, ms);
  if (hours != 0) return Format("%.2lld:%.2lld:%.2lld", h, m, s);
  return Format("%lld:%lld", m, s);
}

void SetDelimitedList(char delimiter, const std::string& text, TStringList& list, bool strict) {
  list.Clear();
  list.SetDelimiter(delimiter);
  list.SetStrictDelimiter(strict);
  list.SetDelimitedText(text);
}

int64_t StreamNumberFromUrl(const std::string& url) {
  std::string rest = url;
  // Finds "stream:" anywhere in the URL, not only at the start; 7 is its length.
  const size_t prefix = rest.find("stream:");
  if (prefix != std::string::npos) rest.erase(prefix, 7);
  // A dot counts as an extension only when no slash or backslash follows it: "stream:12.ts"
  // becomes "12".
  const size_t dot = rest.find_last_of("./\\");
  if (dot != std::string::npos && rest[dot] == '.') rest.erase(dot);
  size_t used = 0;
  int64_t number = 0;
  try {
    number = std::stoll(rest, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // Rejects partial parses, such as "12a" (used 2 ≠ 3). Out-of-range text also lands here, because
  // the caught exception resets used to 0.
  if (used == 0 || used != rest.size())
    throw std::invalid_argument("'" + rest + "' is not a valid integer value");
  return number;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace lumenote
