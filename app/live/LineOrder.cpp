/*
 * Holds live lines in creation order, with reserved slots standing in for translations still
 * running. Fill and Drop settle a slot in place. TakeReady pops from the front until it meets an
 * unsettled slot, so a late translation holds back every later line.
 */
#include "app/live/LineOrder.h"

#include <algorithm>
#include <utility>

namespace lumenote {

// Plain lines use slot 0, which Reserve never hands out because FNextSlot starts at 1.
void TLineOrder::Add(TLiveLine line) { FEntries.push_back(TEntry{0, std::move(line), false}); }

uint64_t TLineOrder::Reserve() {
  const uint64_t slot = FNextSlot++;
  FEntries.push_back(TEntry{slot, std::nullopt, false});
  return slot;
}

void TLineOrder::Fill(uint64_t slot, TLiveLine line) {
  for (TEntry& entry : FEntries) {
    if (entry.Slot == slot && !entry.Line && !entry.Dropped) {
      entry.Line = std::move(line);
      return;
    }
  }
}

void TLineOrder::Drop(uint64_t slot) {
  for (TEntry& entry : FEntries) {
    if (entry.Slot == slot && !entry.Line) {
      entry.Dropped = true;
      return;
    }
  }
}

std::vector<TLiveLine> TLineOrder::TakeReady() {
  std::vector<TLiveLine> ready;
  while (!FEntries.empty()) {
    TEntry& front = FEntries.front();
    if (front.Line) {
      ready.push_back(std::move(*front.Line));
    } else if (!front.Dropped) {
      break;  // an open place: everything behind it waits
    }
    FEntries.pop_front();
  }
  return ready;
}

int TLineOrder::PendingCount() const {
  return static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(),
                                        [](const TEntry& e) { return !e.Line && !e.Dropped; }));
}

void TLineOrder::Clear() { FEntries.clear(); }

}  // namespace lumenote
