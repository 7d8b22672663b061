#pragma once
// Keeps the display awake while a player plays: org.freedesktop.ScreenSaver's Inhibit over the
// session bus, released by UnInhibit. Does nothing when there is no session bus. UI thread only.

#include <cstdint>

namespace lumenote {

class TScreenSaverInhibitor {
 public:
  TScreenSaverInhibitor() = default;
  ~TScreenSaverInhibitor();
  TScreenSaverInhibitor(const TScreenSaverInhibitor&) = delete;
  TScreenSaverInhibitor& operator=(const TScreenSaverInhibitor&) = delete;

  // Asks once; later calls while inhibited do nothing.
  void Inhibit();
  void UnInhibit();
  bool Inhibited() const { return FCookie != 0; }

 private:
  uint32_t FCookie = 0;
};

}  // namespace lumenote
