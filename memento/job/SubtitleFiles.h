#pragma once
// The subtitle files of a memento run beside the recogniser's transcript: "tgt.srt" (the
// translations) and "all.srt" (transcript and translation). Both are UTF-8 with a byte-order
// mark and CR LF line ends; every segment i (from 1) gives its number, its time line, its text
// lines and an empty line. Translations are cut into lines of 15 UTF-16 code units.

#include "speech/Segment.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumenote {

inline constexpr const char* kSourceSrtFile = "../Recordings/src.srt";
inline constexpr const char* kTargetSrtFile = "../Recordings/tgt.srt";
inline constexpr const char* kCombinedSrtFile = "../Recordings/all.srt";
inline constexpr int kSubtitleLineLength = 15;

// Cuts UTF-8 text from its start into pieces of `length` UTF-16 code units, the last one
// shorter; an empty text gives no piece. A cut never separates the two halves of a surrogate
// pair: that piece ends one unit early.
std::vector<std::string> SplitByLength(const std::string& text, int length);

// "HH:mm:ss,zzz --> HH:mm:ss,zzz" of a segment.
std::string SrtTimeLine(const TSegment& segment);

// The complete file texts, byte-order mark included. SourceSrtText is the recogniser's form of
// "src.srt", for a transcript that was not made by a recognition.
std::string SourceSrtText(const TSegmentList& segments);
std::string TargetSrtText(const TSegmentList& segments);
std::string CombinedSrtText(const TSegmentList& segments);

}  // namespace lumenote
