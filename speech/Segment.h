#pragma once
// Timed text segments of a transcription, their time values and SRT time format.

#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumenote {

class TSegment {
 public:
  TDateTime Fromtime = 0.0;
  TDateTime ToTime = 0.0;
  std::string Text;         // UTF-8
  std::string Translation;  // UTF-8; empty until a translation is filled in
};

// A list of segments that owns its items.
using TSegmentList = std::vector<std::unique_ptr<TSegment>>;

// A bound given by whisper.cpp in units of 10 ms, as a time value in days. Bounds of 24 hours or
// more give values of one day or more (they are not wrapped to a time of day); negative bounds
// count as zero.
TDateTime SegmentTimeToDateTime(int64_t centiseconds);

// "HH:mm:ss,zzz"; hours keep counting past 23 ("25:00:00,000"), as SRT readers expect.
std::string FormatSrtTime(TDateTime value);

}  // namespace lumenote
