#pragma once
// The practice logic of the clip player without its window: the A-B loop range, the clip's lines
// read from its subtitle file, and the line a position falls in. Times are seconds of the media's
// own timeline, whatever the playing speed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenote {

// An A-B loop. Each end is set on its own; the loop holds once both are set, and setting one end
// past the other swaps them, so the range always runs forward. A range shorter than
// kMinLoopSeconds is not a loop (two presses at the same place).
class TLoopRange {
 public:
  static constexpr double kMinLoopSeconds = 0.2;

  void SetStart(double seconds);
  void SetEnd(double seconds);
  void Clear();
  std::optional<double> Start() const { return FStart; }
  std::optional<double> End() const { return FEnd; }
  bool Active() const;

 private:
  void Order();
  std::optional<double> FStart;
  std::optional<double> FEnd;
};

struct TClipLine {
  double Start = 0;
  double End = 0;
  std::string Text;  // UTF-8, its lines joined by '\n'
};

// The cues of an SRT text in time order (byte-order mark, CR LF or LF). A cue without a valid time
// line is skipped; a text without any gives no lines.
std::vector<TClipLine> ParseSrtLines(const std::string& text);
// "<clip>.srt" beside the clip: the memento wizard writes one for sentence-aligned clips.
std::filesystem::path ClipLinesFile(const std::filesystem::path& clip);
// The clip's lines, or none when it has no subtitle file or the file cannot be read.
std::vector<TClipLine> ReadClipLines(const std::filesystem::path& clip);

// Line steps from a position. A position within kLineTolerance before a line's start counts as in
// that line, so a step lands on the next line even when the seek stopped a little short.
inline constexpr double kLineTolerance = 0.25;
// The line being played: the last one started at `position`; -1 before the first.
int CurrentLineIndex(const std::vector<TClipLine>& lines, double position);
// The line after the current one, or -1 past the last.
int NextLineIndex(const std::vector<TClipLine>& lines, double position);
// The line before the current one (the first line stays the first), or -1 before any line.
int PreviousLineIndex(const std::vector<TClipLine>& lines, double position);

}  // namespace lumenote
