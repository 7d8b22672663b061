// The shell's side of the Home page: picking a station, the player page's actions and paint
// hook, recording.
#include "app/FormMain.h"

#include <QPainter>

namespace lumenote {

void TFormMain::lvDirItemClick(const QModelIndex& index) {
  const TRadio* station = itemHome->StationAt(index);
  if (station == nullptr) return;  // the line saying why the directory stopped
  // A station that plays is not restarted; one that failed to open or has ended is tried again,
  // and so is the same address playing under another whitelist (picked from the directory).
  const bool playing = station->Url() == FLive->currentUrl() &&
                       station->ProtocolWhitelist() == FLive->protocolWhitelist();
  if (!playing || FStationFailed || FStationEnded) PlayStation(*station);
  // The picked station is the selected one, whose name a recording takes.
  itemHome->lvDir->setCurrentIndex(index);
  itemHome->tbcRadio->setCurrentWidget(itemHome->itemPlay);
}

void TFormMain::PlayStation(const TRadio& station) {
  TPlayerPage& page = *itemHome->itemPlay;
  FLive->SetCurrentUrl(station.Url(), station.ProtocolWhitelist());
  FPlaying = station;
  // The user's own pick (or Play again) ends a reconnect and starts its waits afresh.
  if (!FReconnectOpening) {
    CancelReconnect();
    FBackoff.Reset();
  }
  FReconnectOpening = false;
  // A recording in progress ends here and is finished at once.
  FRecorder->StopForStationChange();
  FLive->StopStation();
  FDanmakuView->Clear();
  page.AVView1->update();
  tmrClear->start();  // starts the station once both converters are idle
  page.aiLoading->SetRunning(true);
  FStationEnded = false;
  FStatusLine.Clear({scStation, scCaptions, scTranslation, scRecogniser});
  FStreamTitle.Reset();
  page.ShowOnAir({});
  StationPicked(station);
}

// The station's title on air: on the page, as the desktop's track title, and in the history.
void TFormMain::plyRadioIcyMetadata(const std::string& packet) {
  const std::optional<std::string> title = FStreamTitle.Take(packet);
  if (!title) return;
  itemHome->itemPlay->ShowOnAir(*title);
  FMprisBridge->StreamTitleChanged(*title);
  if (!title->empty()) {
    const TDateTime now = Now();
    pnlHistory->Model().AddLine(THistoryKind::hkOnAir, now, 0, 0, *title);
  }
}

void TFormMain::tmrClearTimer() {
  if (FLive->cnvRadio.State() != csNone || FRecorder->cnvRecord.State() != csNone) return;
  tmrClear->stop();
  FLive->StartStation();  // the live converter, then the player's non-blocking open
}

void TFormMain::plyRadioStart() {
  itemHome->itemPlay->aiLoading->SetRunning(false);
  FPlayStarted = std::chrono::steady_clock::now();
  FReconnecting = false;
  FStatusLine.Clear(scStation);
}

void TFormMain::AddLine(const TLiveLine& line) {
  FDanmakuView->AddSubtitle(line.Text, line.Color, line.FontSize, line.Transcribe);
  pnlHistory->Model().AddLine(line.Transcribe ? THistoryKind::hkTranscript : THistoryKind::hkTranslation, Now(),
                              line.From, line.To, line.Text);
  // A paused player delivers no pictures: the view is asked to paint for every new line.
  itemHome->itemPlay->AVView1->update();
}

void TFormMain::AVView1Paint(QPainter& Canvas, const QRectF& ARect) {
  if (!FDanmakuView) return;  // the window was not configured
  const TPlayerPage& page = *itemHome->itemPlay;
  FDanmakuView->SetShowTranscribe(page.swtTranscribe->isChecked());
  FDanmakuView->SetShowTranslate(page.swtTranslate->isChecked());
  if (page.swtTranscribe->isChecked() || page.swtTranslate->isChecked()) {
    FDanmakuView->Paint(Canvas, ARect);
  }
}

void TFormMain::actBackExecute() { itemHome->tbcRadio->setCurrentWidget(itemHome->itemRadio); }

void TFormMain::actPlayExecute() {
  // Only the player pauses: the live converter and the transcription go on.
  if (FLive->plyRadio.Paused()) {
    FLive->plyRadio.Play();
  } else {
    FLive->plyRadio.Pause();
    CancelReconnect();
  }
}

void TFormMain::actPlayUpdate() {
  const bool paused = FLive->plyRadio.Paused();
  actPlay->setIcon(ilMain[paused ? 2 : 4]);
  actPlay->setText(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TFormMain::actRecordExecute(bool pressed) {
  // The button shows the recorder, whatever flipped it: a press while recording (or a release
  // while not) changes nothing.
  try {
    if (pressed && !FRecorder->Recording()) StartRecording();
    if (!pressed && FRecorder->Recording()) StopRecording();
  } catch (...) {
    actRecordUpdate();
    throw;
  }
  actRecordUpdate();
}

// A recording takes the name of the station that plays, wherever it was picked (the user's
// list, the online directory, the media keys).
void TFormMain::StartRecording() {
  FRecorder->StartRecording(FLive->currentUrl(), FPlaying ? FPlaying->Name() : std::string(),
                            FLive->protocolWhitelist());
}

void TFormMain::StopRecording() { FRecorder->StopRecording(); }

void TFormMain::actRecordUpdate() {
  TPlayerPage& page = *itemHome->itemPlay;
  const bool recording = FRecorder->Recording();
  // A recording can always be stopped; a new one waits for the station and for the last one's end.
  actRecord->setEnabled(recording ||
                        (!page.aiLoading->Running() && !FStationFailed && !FStationEnded && !FRecorder->Busy()));
  // What flipped the button alone (assistive technology's toggle) is put right.
  actRecord->setChecked(recording);
  page.btnRecord->setChecked(recording);
  if (recording) {
    actRecord->setText(QStringLiteral("Stop"));
    page.lblRecord->setVisible(true);
    page.lblRecord->setText(QStringLiteral("Recording:") +
                            QString::fromStdString(FormatElapsed(FRecorder->recordingTime(), Now())));
  } else {
    actRecord->setText(QStringLiteral("Record"));
    page.lblRecord->setVisible(false);
  }
}

}  // namespace lumenote
