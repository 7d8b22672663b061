#pragma once
// Small helpers shared by the media components.

#include "media/avlib/StringList.h"

#include <cstdint>
#include <string>

struct AVFrame;
struct AVStream;

namespace lumenote {

// Rotation of a video in degrees, from the frame's display matrix or else the stream's, in
// [0, 360) up to a small tolerance; 0 without a matrix. Either argument may be null.
double StreamRotation(const AVFrame* frame, const AVStream* stream);

// "hh:mm:ss.mm" (milliseconds with at least two digits), or when shortForm "hh:mm:ss" with hours
// and "m:s" without them.
std::string FormatMediaTime(double seconds, bool shortForm);

// Clears list, sets its delimiter and strict mode and assigns text as its delimited text.
void SetDelimitedList(char delimiter, const std::string& text, TStringList& list, bool strict);

// "stream:12.ts" gives 12: removes the first "stream:", the file extension, and converts the rest.
// Throws std::invalid_argument when the rest is not a 64-bit integer.
int64_t StreamNumberFromUrl(const std::string& url);

// value limited to [low, high].
int32_t Clamp(int32_t value, int32_t low, int32_t high);

}  // namespace lumenote
