// The shell's side of the status line under the player's picture: the page shows the line's
// messages; the session and the recorder post their own; the station's open failures, its end
// and the captions stopping are posted here with "Play again".
#include "app/FormMain.h"

#include "app/StartUp.h"

namespace lumenote {

void TFormMain::BindStatusLine() {
  TPlayerPage& page = *itemHome->itemPlay;
  FStatusLine.OnChanged = [this] { itemHome->itemPlay->ShowStatus(FStatusLine); };
  connect(page.btnStatusAction, &QPushButton::clicked, this, [this] { RunGuarded([this] { FStatusLine.RunAction(); }); });
  page.ShowStatus(FStatusLine);
  FLive->SetStatusLine(&FStatusLine);
  FRecorder->SetStatusLine(&FStatusLine);
  FLive->OnCaptionsStopped = [this](TLiveSession*, const std::string& reason) { LiveCaptionsStopped(reason); };
  FLive->plyRadio.OnPlaybackFinished = [this](TObject*) { plyRadioPlaybackFinished(); };
  FLive->plyRadio.OnIcyMetadata = [this](const std::string& packet) {
    RunGuarded([&] { plyRadioIcyMetadata(packet); });
  };
}

std::string TFormMain::PickedStationName() const {
  return FPlaying ? FPlaying->Name() : std::string("The station");
}

void TFormMain::StationStatus(const std::string& text) {
  FStatusLine.Post(scStation, text, TStatusAction{"Play again", [this] { PlayAgain(); }});
}

void TFormMain::plyRadioPlaybackFinished() {
  // A radio stream has no end of its own: the station stopped sending, or the connection broke.
  FStationEnded = true;
  itemHome->itemPlay->aiLoading->SetRunning(false);
  StationStatus(PickedStationName() + " stopped: the stream ended");
  StationDropped();
}

void TFormMain::LiveCaptionsStopped(const std::string& reason) {
  FStatusLine.Post(scCaptions, "No captions: " + reason, TStatusAction{"Play again", [this] { PlayAgain(); }});
}

// The station that played, wherever it was picked; the list may have been edited meanwhile.
void TFormMain::PlayAgain() {
  if (!FPlaying) return;
  const TRadio station = *FPlaying;  // PlayStation replaces FPlaying
  PlayStation(station);
}

}  // namespace lumenote
