#pragma once
// The transcript history of a live session: every transcript and translation line with its
// wall-clock time, its station and its place on the station's timeline, searchable and exported
// as SRT or plain text.
//
// The timeline of a station counts from the moment its audio started; the live session gives
// each line its bounds on it (a transcript line its segment's, a translation line those of the
// segments it translates).
//
// A line costs its text plus some 80 bytes, so a session of hours stays in a few megabytes.
//
// Thread safety: none; the window adds lines on the UI thread.

#include "platform/DateTime.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {

// hkOnAir marks what the station said is on air (its stream title) at that moment: listed and in
// the text export as "On air: ...", never an SRT cue (nothing of it was said).
enum class THistoryKind : uint8_t { hkTranscript, hkTranslation, hkOnAir };

struct THistoryLine {
  THistoryKind kind = THistoryKind::hkTranscript;
  uint32_t run = 0;         // index of the station run the line belongs to
  TDateTime wallClock = 0;  // when the line was added
  TDateTime from = 0;       // bounds on the station's timeline (days from the station's start)
  TDateTime to = 0;
  std::string text;  // UTF-8, as given
};

// One start of a station: lines added until the next StartStation belong to it.
struct TStationRun {
  std::string station;
  TDateTime started = 0;  // wall clock
};

class TTranscriptHistory {
 public:
  // Begins a new timeline for the named station; later lines belong to it.
  void StartStation(const std::string& station, TDateTime wallClock);

  // A transcript line (one recognised segment) or a translation line (spanning the segments it
  // translates), with its bounds on the station's timeline in days from the station's start.
  // Raises std::invalid_argument for bounds before the start or ending before they begin.
  // Returns the line's index.
  size_t AddLine(THistoryKind kind, TDateTime wallClock, TDateTime from, TDateTime to, std::string text);
  static void CheckBounds(TDateTime from, TDateTime to);

  void Clear();

  size_t Count() const { return FLines.size(); }
  const THistoryLine& Line(size_t index) const { return FLines.at(index); }
  const TStationRun& Run(size_t index) const { return FRuns.at(index); }
  const std::string& Station(size_t index) const { return Run(Line(index).run).station; }

  // Indices of the lines whose text holds query, ignoring case; empty for an empty query.
  std::vector<size_t> Search(const QString& query) const;

  // Writes the session as SRT (cues in timeline order within each station run) or as plain text
  // (every line in the order added, under a heading per station run). Both are UTF-8 with a
  // byte-order mark and CR LF line ends, written to a temporary file renamed over the target.
  // Raise EFCreateError when the file cannot be written; the target is then untouched.
  void ExportSrt(const std::filesystem::path& file) const;
  void ExportText(const std::filesystem::path& file) const;

  std::string SrtText() const;
  std::string PlainText() const;

 private:
  uint32_t CurrentRun(TDateTime wallClock);

  std::vector<TStationRun> FRuns;
  std::vector<THistoryLine> FLines;
};

// The text of a line as one or more display lines: each line trimmed, empty lines dropped,
// joined by CR LF.
std::string CleanLineText(const std::string& text);

}  // namespace lumenote
