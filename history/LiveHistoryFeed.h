#pragma once
// Turns the live session's lines, in the order the session hands them out, into history lines.
//
// The session hands a translation out just before the transcript line of the segment that
// completed it. The translation spans the transcript lines since the previous translation up to
// and including that one, so the feed holds it until that transcript line has come (a transcript
// line made while translation was off belongs to no translation).
//
// A transcript line sits on the station's timeline at its chunk's start plus the segment's own
// bounds when the caller passes them (SegmentTimes, before the line). Without them the line spans
// from the previous transcript line's end to the moment it arrived, counted from the station's
// start: the recogniser's delay shifts it, but the lines stay in order and never overlap.
//
// Thread safety: none; the window feeds it on the UI thread.

#include "history/HistoryModel.h"

#include <cstddef>
#include <optional>
#include <string>

namespace lumenote {

class TLiveHistoryFeed {
 public:
  explicit TLiveHistoryFeed(THistoryModel& model) : FModel(model) {}

  // A station was opened: later lines belong to it. A held translation whose transcript line
  // never came is kept over the lines it has.
  void StartStation(const std::string& name, TDateTime wallClock);

  // The next transcript line's segment: its chunk's start on the station's timeline and its own
  // bounds within the chunk, all in days.
  void SegmentTimes(TDateTime chunkStart, TDateTime from, TDateTime to);

  // A line as the session hands it out. translating: the session's translate switch.
  void Transcript(std::string text, TDateTime wallClock, bool translating);
  void Translation(std::string text, TDateTime wallClock);

 private:
  struct TTimes {
    TDateTime chunkStart = 0, from = 0, to = 0;
  };
  struct THeld {
    std::string text;
    TDateTime wallClock = 0;
  };
  void AddHeldTranslation(size_t lastTranscript);

  THistoryModel& FModel;
  TDateTime FStationStart = 0;
  TDateTime FLastEnd = 0;                  // the previous transcript line's end on the timeline
  std::optional<TTimes> FTimes;            // for the next transcript line
  std::optional<size_t> FFirstUntranslated;  // the first transcript line since the last translation
  std::optional<size_t> FLastTranscript;
  std::optional<THeld> FHeld;
};

}  // namespace lumenote
