/*
 * Builds the three subtitle file texts from a segment list. Each builder starts with the
 * byte-order mark, numbers the segments from 1 through SegmentHeader, adds its own text lines and
 * ends each entry with an empty line. Translations go through SplitByLength, which works on the
 * UTF-16 form of the text, so line length counts code units rather than bytes.
 */
#include "memento/job/SubtitleFiles.h"

#include <QString>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace lumenote {
namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kLineEnd = "\r\n";

std::string SegmentHeader(int number, const TSegment& segment) {
  return std::to_string(number) + kLineEnd + SrtTimeLine(segment) + kLineEnd;
}

// Each piece gets its own CR LF line. An empty translation gives no line, so its entry runs from
// the time line straight to the closing empty line.
std::string TranslationLines(const TSegment& segment) {
  std::string lines;
  for (const std::string& piece : SplitByLength(segment.Translation, kSubtitleLineLength)) {
    lines += piece + kLineEnd;
  }
  return lines;
}

}  // namespace

std::vector<std::string> SplitByLength(const std::string& text, int length) {
  const QString units = QString::fromStdString(text);
  std::vector<std::string> pieces;
  qsizetype start = 0;
  while (start < units.size()) {
    qsizetype count = std::min<qsizetype>(length, units.size() - start);
    const qsizetype end = start + count;
    // Example with length 15: if units 14 and 15 form a surrogate pair, count drops to 14 and the
    // pair opens the next piece. The count > 1 check keeps every piece non-empty, so start always
    // moves forward.
    if (count > 1 && end < units.size() && units.at(end - 1).isHighSurrogate() &&
        units.at(end).isLowSurrogate()) {
      --count;
    }
    pieces.push_back(units.mid(start, count).toStdString());
    start += count;
  }
  return pieces;
}

std::string SrtTimeLine(const TSegment& segment) {
  return FormatSrtTime(segment.Fromtime) + " --> " + FormatSrtTime(segment.ToTime);
}

std::string SourceSrtText(const TSegmentList& segments) {
  std::string text = kByteOrderMark;
  int number = 0;
  for (const auto& segment : segments) {
    text += SegmentHeader(++number, *segment) + segment->Text + kLineEnd + kLineEnd;
  }
  return text;
}

std::string TargetSrtText(const TSegmentList& segments) {
  std::string text = kByteOrderMark;
  int number = 0;
  for (const auto& segment : segments) {
    text += SegmentHeader(++number, *segment) + TranslationLines(*segment) + kLineEnd;
  }
  return text;
}

std::string CombinedSrtText(const TSegmentList& segments) {
  std::string text = kByteOrderMark;
  int number = 0;
  for (const auto& segment : segments) {
    text += SegmentHeader(++number, *segment) + segment->Text + kLineEnd +
            TranslationLines(*segment) + kLineEnd;
  }
  return text;
}

}  // namespace lumenote
