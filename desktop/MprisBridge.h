#pragma once
// Connects the MPRIS interface to the radio player: D-Bus's Play, Pause, PlayPause and Stop reach
// the player through the controls the window gives, the open station is the track (its name the
// title), and the playback state follows the player.
//
// The player is seen only through TRadioControls, so the window passes its own actions (which
// also keep its buttons and the live session in step) instead of the bare player:
//
//   TMprisBridge bridge(adaptor, {
//       .isOpen = [&] { return player.Playing(); },
//       .paused = [&] { return player.Paused(); },
//       .play = [&] { player.Play(); },
//       .pause = [&] { player.Pause(); }});
//   bridge.StationOpened(radio.Name(), radio.Url(), radio.Image());  // on opening a station
//   bridge.StationClosed();                                            // on Back
//
// The state is read again after every command, on StationOpened/StationClosed, on Sync() and by a
// timer every PollInterval, so pausing from the window's own button shows on the desktop too.
//
// Thread safety: UI thread only, as the adaptor.

#include "desktop/MprisAdaptor.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

namespace lumenote {

struct TRadioControls {
  std::function<bool()> isOpen;  // a station is open, playing or paused
  std::function<bool()> paused;
  std::function<void()> play;
  std::function<void()> pause;
  std::function<void()> stop;   // optional: closes the station; without it Stop pauses
  std::function<void()> raise;  // optional: shows the window
  std::function<void()> next;      // optional: the next station (Next), wrapping round
  std::function<void()> previous;  // optional: the station before (Previous)
};

class TMprisBridge {
 public:
  static constexpr std::chrono::milliseconds PollInterval{500};

  TMprisBridge(TMprisAdaptor& adaptor, TRadioControls controls);
  ~TMprisBridge();
  TMprisBridge(const TMprisBridge&) = delete;
  TMprisBridge& operator=(const TMprisBridge&) = delete;

  void StationOpened(const std::string& name, const std::string& url, const std::string& picture);
  void StationClosed();
  // The stations Next and Previous step through: more than one lets them.
  void StationCountChanged(size_t count);
  // The open station's title on air (cleaned by the caller); empty when it has none.
  void StreamTitleChanged(const std::string& title);
  // Reads the player's state into the adaptor (announced only when it changed).
  void Sync();

 private:
  void PlayPause();
  void Play();
  void Pause();
  void Stop();
  TPlaybackStatus PlayerStatus() const;

  TMprisAdaptor& FAdaptor;
  TRadioControls FControls;
  QTimer FPoll;
  bool FStationSet = false;
};

}  // namespace lumenote
