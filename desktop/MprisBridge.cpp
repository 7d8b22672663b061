/*
 * Drives the adaptor from the window's controls. The constructor points the adaptor's D-Bus
 * callbacks at the bridge's own commands and starts a poll timer. Every command, station change
 * and timer tick ends in Sync, which reads the player through PlayerStatus and hands the result to
 * the adaptor. The destructor clears the callbacks it set, so calls that come later find nothing
 * to run.
 */
#include "desktop/MprisBridge.h"

#include <utility>

namespace lumenote {

TMprisBridge::TMprisBridge(TMprisAdaptor& adaptor, TRadioControls controls)
    : FAdaptor(adaptor), FControls(std::move(controls)) {
  FAdaptor.OnPlayPause = [this] { PlayPause(); };
  FAdaptor.OnPlay = [this] { Play(); };
  FAdaptor.OnPause = [this] { Pause(); };
  FAdaptor.OnStop = [this] { Stop(); };
  // OnRaise is overwritten only when a raise control exists, so one set on the adaptor elsewhere
  // stays; the destructor clears it under the same test.
  if (FControls.raise) FAdaptor.OnRaise = FControls.raise;
  FAdaptor.OnNext = FControls.next;
  FAdaptor.OnPrevious = FControls.previous;
  FPoll.setInterval(PollInterval);
  QObject::connect(&FPoll, &QTimer::timeout, [this] { Sync(); });
  FPoll.start();
  // Publishes the state at once instead of waiting for the first timer tick.
  Sync();
}

TMprisBridge::~TMprisBridge() {
  // The adaptor may outlive the bridge; its calls must not reach a freed bridge.
  FAdaptor.OnPlayPause = nullptr;
  FAdaptor.OnPlay = nullptr;
  FAdaptor.OnPause = nullptr;
  FAdaptor.OnStop = nullptr;
  if (FControls.raise) FAdaptor.OnRaise = nullptr;
  FAdaptor.OnNext = nullptr;
  FAdaptor.OnPrevious = nullptr;
}

void TMprisBridge::StationOpened(const std::string& name, const std::string& url,
                                 const std::string& picture) {
  FAdaptor.SetStation(name, url, picture);
  FStationSet = true;
  Sync();
}

void TMprisBridge::StationClosed() {
  FAdaptor.ClearStation();
  FStationSet = false;
  Sync();
}

void TMprisBridge::StationCountChanged(size_t count) { FAdaptor.SetCanStep(count > 1); }

void TMprisBridge::StreamTitleChanged(const std::string& title) { FAdaptor.SetStreamTitle(title); }

TPlaybackStatus TMprisBridge::PlayerStatus() const {
  // Until StationOpened the state is stopped, whatever isOpen says. A missing isOpen also counts
  // as stopped, and a missing paused as playing.
  if (!FStationSet || !FControls.isOpen || !FControls.isOpen()) return TPlaybackStatus::psStopped;
  return FControls.paused && FControls.paused() ? TPlaybackStatus::psPaused
                                                : TPlaybackStatus::psPlaying;
}

void TMprisBridge::Sync() { FAdaptor.SetPlaybackStatus(PlayerStatus()); }

void TMprisBridge::PlayPause() {
  if (PlayerStatus() == TPlaybackStatus::psPlaying) {
    Pause();
  } else {
    Play();
  }
}

void TMprisBridge::Play() {
  // Play only resumes a paused station; from stopped there is nothing to resume, so the call just
  // syncs.
  if (PlayerStatus() == TPlaybackStatus::psPaused && FControls.play) FControls.play();
  Sync();
}

void TMprisBridge::Pause() {
  if (PlayerStatus() == TPlaybackStatus::psPlaying && FControls.pause) FControls.pause();
  Sync();
}

void TMprisBridge::Stop() {
  if (PlayerStatus() == TPlaybackStatus::psStopped) return;
  if (FControls.stop) {
    FControls.stop();
  } else {
    // Without a stop control Stop falls back to Pause, which acts only while playing.
    Pause();
  }
  Sync();
}

}  // namespace lumenote
