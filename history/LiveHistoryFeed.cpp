#include "history/LiveHistoryFeed.h"

#include <algorithm>
#include <utility>

namespace lumenote {

void TLiveHistoryFeed::StartStation(const std::string& name, TDateTime wallClock) {
  if (FHeld && FFirstUntranslated && FLastTranscript) AddHeldTranslation(*FLastTranscript);
  FHeld.reset();
  FTimes.reset();
  FFirstUntranslated.reset();
  FLastTranscript.reset();
  FStationStart = wallClock;
  FLastEnd = 0;
  FModel.StartStation(name, wallClock);
}

void TLiveHistoryFeed::SegmentTimes(TDateTime chunkStart, TDateTime from, TDateTime to) {
  FTimes = TTimes{chunkStart, from, to};
}

void TLiveHistoryFeed::Transcript(std::string text, TDateTime wallClock, bool translating) {
  TTimes times;
  if (FTimes) {
    times = *FTimes;
  } else {
    times.from = FLastEnd;
    times.to = std::max(FLastEnd, wallClock - FStationStart);
  }
  FTimes.reset();
  const size_t index = FModel.AddTranscript(wallClock, times.chunkStart, times.from, times.to, std::move(text));
  FLastEnd = times.chunkStart + times.to;
  FLastTranscript = index;
  if (!FFirstUntranslated) FFirstUntranslated = index;
  if (FHeld) {
    AddHeldTranslation(index);
  } else if (!translating) {
    FFirstUntranslated.reset();  // its text was dropped, not gathered for a translation
  }
}

void TLiveHistoryFeed::Translation(std::string text, TDateTime wallClock) {
  // Two translations in a row: the first one's transcript line never came (dropped with a
  // station change inside the session); it keeps the lines it has.
  if (FHeld && FFirstUntranslated && FLastTranscript) AddHeldTranslation(*FLastTranscript);
  FHeld = THeld{std::move(text), wallClock};
}

void TLiveHistoryFeed::AddHeldTranslation(size_t lastTranscript) {
  THeld held = std::move(*FHeld);
  FHeld.reset();
  if (!FFirstUntranslated) return;
  FModel.AddTranslation(held.wallClock, *FFirstUntranslated, lastTranscript, std::move(held.text));
  FFirstUntranslated.reset();
}

}  // namespace lumenote
