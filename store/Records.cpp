/*
 * Builds the station, recording and clip records and formats lengths as clock text. A clip keeps
 * every field of a recording and changes only how its Radio name reads.
 */
#include "store/Records.h"

#include <cmath>
#include <cstdio>

namespace lumenote {

std::string FormatDuration(float seconds) {
  // A length that is not a number (nothing probed) shows as zero instead of overflowing.
  const double value = std::isfinite(seconds) ? static_cast<double>(seconds) : 0.0;
  const auto whole = static_cast<int64_t>(std::trunc(value));
  // The fraction is truncated, not rounded. Example: 61.9996 seconds gives whole 61 and ms 999,
  // shown as "00:01:01.999".
  const auto ms = static_cast<int64_t>(std::trunc((value - static_cast<double>(whole)) * 1000.0));
  char text[64];
  // A precision on an integer pads to at least that many digits, so hours beyond 99 grow longer
  // instead of being cut.
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld.%.3lld",
                static_cast<long long>(whole / 3600), static_cast<long long>(whole % 3600 / 60),
                static_cast<long long>(whole % 60), static_cast<long long>(ms));
  return text;
}

TRadio::TRadio(std::string name, QImage image, std::string url)
    : FName(std::move(name)), FImage(std::move(image)), FUrl(std::move(url)) {}

// copy() makes a deep copy, so the record never shares pixel data with the caller's image.
void TRadio::SetImage(const QImage& value) { FImage = value.copy(); }

TRecording::TRecording(std::string radio, TDateTime timestamp, float duration,
                       std::string fileName)
    : FTimestamp(timestamp),
      FDuration(duration),
      FRadio(std::move(radio)),
      FFileName(std::move(fileName)) {}

std::string TRecording::Duration() const { return "Duration:" + FormatDuration(FDuration); }

TClip::TClip(std::string radio, TDateTime timestamp, float duration, std::string fileName,
             int32_t clip)
    : TRecording(std::move(radio), timestamp, duration, std::move(fileName)), FClip(clip) {}

// The value is widened to int64_t before adding one, so INT32_MAX cannot overflow. Clip 0 reads
// "Clip 1".
std::string TClip::Radio() const { return FRadio + " Clip " + std::to_string(int64_t{FClip} + 1); }

}  // namespace lumenote
