// The shell's reconnect of a dropped station, when the user chose it on the Setting page: the
// station is opened again after the back-off's wait, shown on the status line; an answer of 4xx
// ends it, as do another station picked, Pause, and the window closing (the timer goes with it).
// A recording running when the station dropped is finished as on any station change.
#include "app/FormMain.h"

#include "app/StartUp.h"
#include "app/pages/StationSettings.h"
#include "platform/DebugOutput.h"

#include <QCheckBox>
#include <QTimer>

namespace lumenote {

void TFormMain::BindReconnect() {
  tmrReconnect = new QTimer(this);
  tmrReconnect->setSingleShot(true);
  connect(tmrReconnect, &QTimer::timeout, this, [this] { RunGuarded([this] { Reconnect(); }); });
  chkReconnect = AddStationSettingsTab(itemSetting->tbcSetting, Preferences());
}

void TFormMain::StationDropped() {
  FBackoff.Dropped(FPlayStarted, std::chrono::steady_clock::now());
  ScheduleReconnect();
}

void TFormMain::ReconnectFailed(const std::string& message) {
  if (!FReconnecting) return;
  if (IsClientErrorAnswer(message)) {
    CancelReconnect();
    return;  // the server said no; asking again would hear the same
  }
  ScheduleReconnect();
}

void TFormMain::ScheduleReconnect() {
  if (!Preferences().Get(kReconnectDropped) || !FPlaying) return;
  const auto delay = FBackoff.NextDelay();
  FReconnecting = true;
  const long long seconds = (delay.count() + 999) / 1000;
  FStatusLine.Post(scStation,
                   FPlaying->Name() + " dropped: trying again in " + std::to_string(seconds) + " s (attempt " +
                       std::to_string(FBackoff.Attempts()) + ")",
                   TStatusAction{"Play again", [this] { PlayAgain(); }});
  tmrReconnect->start(delay);
}

void TFormMain::Reconnect() {
  if (!FReconnecting || !FPlaying) return;
  const TRadio station = *FPlaying;
  FReconnectOpening = true;  // PlayStation keeps the back-off for this open
  PlayStation(station);
}

void TFormMain::CancelReconnect() {
  if (tmrReconnect != nullptr) tmrReconnect->stop();
  FReconnecting = false;
}

}  // namespace lumenote
