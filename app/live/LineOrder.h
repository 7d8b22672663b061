#pragma once
// TLineOrder: keeps overlay lines in the order the live pipeline made them while translations
// finish later on another thread. A translation takes its place in the order when its text is
// handed over (Reserve); lines added after it wait until it is filled or dropped.
//
// Thread safety: none; the session uses it on the UI thread only.

#include "overlay/DanmakuView.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace lumenote {

// A line as the live session hands it out: the overlay's line and its place on the station's
// timeline in days from the station's start. A transcript line spans its segment, a translation
// line the segments it translates.
struct TLiveLine : TSubtitle {
  TDateTime From = 0;
  TDateTime To = 0;
};

class TLineOrder {
 public:
  // Appends a line behind everything held.
  void Add(TLiveLine line);
  // Appends an open place for a line to come; returns its key.
  uint64_t Reserve();
  // Fills an open place with its line. Unknown or already settled keys are ignored.
  void Fill(uint64_t slot, TLiveLine line);
  // Gives up an open place: the lines behind it move up.
  void Drop(uint64_t slot);
  // Removes and returns the lines from the front up to the first open place.
  std::vector<TLiveLine> TakeReady();
  // The open places.
  int PendingCount() const;
  // Forgets everything held, open places included.
  void Clear();

 private:
  struct TEntry {
    uint64_t Slot = 0;                // 0 for a plain line
    std::optional<TLiveLine> Line;    // empty while the place is open
    bool Dropped = false;
  };
  std::deque<TEntry> FEntries;
  uint64_t FNextSlot = 1;
};

}  // namespace lumenote
