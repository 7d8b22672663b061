/*
 * Reads a clip's SRT subtitle file into lines sorted by start, keeps the A-B loop's two ends in
 * forward order, and finds the line a position falls in. ReadClipLines loads the whole file and
 * hands it to ParseSrtLines, which splits the text into lines, takes each time line with its text
 * up to the next empty line, then sorts by start. The line lookups use binary search, so they
 * depend on that order.
 */
#include "player/PracticeLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace lumenote {

// Negative times become 0; Order then swaps the ends if they are reversed.
void TLoopRange::SetStart(double seconds) {
  FStart = std::max(0.0, seconds);
  Order();
}

void TLoopRange::SetEnd(double seconds) {
  FEnd = std::max(0.0, seconds);
  Order();
}

void TLoopRange::Clear() {
  FStart.reset();
  FEnd.reset();
}

void TLoopRange::Order() {
  if (FStart && FEnd && *FEnd < *FStart) std::swap(FStart, FEnd);
}

// Example: A at 10.0 s and B at 10.1 s differ by 0.1 s, under 0.2, so not active.
bool TLoopRange::Active() const { return FStart && FEnd && *FEnd - *FStart >= kMinLoopSeconds; }

namespace {

// "HH:MM:SS,mmm" (a full stop is taken too); false when it is not a time.
bool ParseSrtTime(const std::string& text, double& seconds) {
  int hours = 0, minutes = 0, secs = 0, millis = 0;
  char separator = 0;
  int used = 0;
  // All five fields must be read; %n is not counted. Example: "00:01:02,500" gives 62.5 s. %d
  // takes a sign, so the checks below reject negative fields.
  if (std::sscanf(text.c_str(), " %d:%d:%d%c%d%n", &hours, &minutes, &secs, &separator, &millis, &used) != 5)
    return false;
  if ((separator != ',' && separator != '.') || hours < 0 || minutes < 0 || minutes > 59 || secs < 0 ||
      secs > 59 || millis < 0 || millis > 999)
    return false;
  seconds = hours * 3600.0 + minutes * 60.0 + secs + millis / 1000.0;
  return true;
}

bool ParseTimeLine(const std::string& line, double& start, double& end) {
  const auto arrow = line.find("-->");
  if (arrow == std::string::npos) return false;
  // The end must not come before the start. Anything after the end time's milliseconds is ignored,
  // since the scan stops there.
  return ParseSrtTime(line.substr(0, arrow), start) && ParseSrtTime(line.substr(arrow + 3), end) && end >= start;
}

std::vector<std::string> TextLines(std::string text) {
  // Drops a UTF-8 byte-order mark at the very start.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of CR LF, so both endings give the same lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<TClipLine> ParseSrtLines(const std::string& text) {
  std::vector<TClipLine> cues;
  const std::vector<std::string> lines = TextLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    TClipLine cue;
    // Cue numbers and stray text are not time lines and are skipped here.
    if (!ParseTimeLine(lines[i], cue.Start, cue.End)) continue;
    // The cue's text runs to the next empty line.
    size_t j = i + 1;
    for (; j < lines.size() && !lines[j].empty(); ++j) {
      if (!cue.Text.empty()) cue.Text += '\n';
      cue.Text += lines[j];
    }
    cues.push_back(std::move(cue));
    // Skips the cue's text; the loop's ++i then steps past the empty line.
    i = j;
  }
  // stable_sort keeps file order for cues with the same start.
  std::stable_sort(cues.begin(), cues.end(), [](const TClipLine& a, const TClipLine& b) { return a.Start < b.Start; });
  return cues;
}

std::filesystem::path ClipLinesFile(const std::filesystem::path& clip) {
  std::filesystem::path file = clip;
  return file.replace_extension(".srt");
}

std::vector<TClipLine> ReadClipLines(const std::filesystem::path& clip) {
  std::ifstream in(ClipLinesFile(clip), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSrtLines(text.str());
}

int CurrentLineIndex(const std::vector<TClipLine>& lines, double position) {
  if (!std::isfinite(position)) return -1;
  // Finds the first line starting after position plus the tolerance; the one before it is current.
  // Example: starts 0, 5, 10 and position 4.8 give 5.05, so index 2, and the current line is 1.
  const auto after = std::upper_bound(lines.begin(), lines.end(), position + kLineTolerance,
                                      [](double at, const TClipLine& line) { return at < line.Start; });
  return static_cast<int>(after - lines.begin()) - 1;
}

int NextLineIndex(const std::vector<TClipLine>& lines, double position) {
  if (!std::isfinite(position)) return -1;
  const int next = CurrentLineIndex(lines, position) + 1;
  return next < static_cast<int>(lines.size()) ? next : -1;
}

int PreviousLineIndex(const std::vector<TClipLine>& lines, double position) {
  const int current = CurrentLineIndex(lines, position);
  return current < 0 ? -1 : std::max(0, current - 1);
}

}  // namespace lumenote
