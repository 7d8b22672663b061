// The shell's side of the Home page: picking a station, the player page's actions and paint
// hook, recording.
#include "app/FormMain.h"

#include <QPainter>

namespace lumenote {

void TFormMain::lvDirItemClick(const QModelIndex& index) {
  const TRadio* station = itemHome->StationAt(index);
  if (station == nullptr) return;  // the line saying why the directory stopped
  TPlayerPage& page = *itemHome->itemPlay;
  if (station->Url() != FLive->currentUrl()) {
    FLive->SetCurrentUrl(station->Url());
    // A recording in progress ends here; its row is finished when Record is released.
    FRecorder->StopConverter();
    FLive->StopStation();
    FDanmakuView->Clear();
    page.AVView1->update();
    tmrClear->start();  // starts the station once both converters are idle
    page.aiLoading->SetRunning(true);
    StationPicked(*station);
  }
  // The picked station is the selected one, whose name a recording takes.
  itemHome->lvDir->setCurrentIndex(index);
  itemHome->tbcRadio->setCurrentWidget(itemHome->itemPlay);
}

void TFormMain::tmrClearTimer() {
  if (FLive->cnvRadio.State() != csNone || FRecorder->cnvRecord.State() != csNone) return;
  tmrClear->stop();
  FLive->StartStation();  // the live converter, then the player's non-blocking open
}

void TFormMain::plyRadioStart() { itemHome->itemPlay->aiLoading->SetRunning(false); }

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
  }
}

void TFormMain::actPlayUpdate() {
  const bool paused = FLive->plyRadio.Paused();
  actPlay->setIcon(ilMain[paused ? 2 : 4]);
  actPlay->setText(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TFormMain::actRecordExecute(bool pressed) {
  if (pressed) {
    StartRecording();
  } else {
    StopRecording();
  }
}

void TFormMain::StartRecording() {
  const TRadio* station = itemHome->StationAt(itemHome->lvDir->currentIndex());
  try {
    FRecorder->StartRecording(FLive->currentUrl(), station != nullptr ? station->Name() : std::string());
  } catch (...) {
    // Nothing records: the button must not read Stop over a counting label.
    itemHome->itemPlay->btnRecord->setChecked(false);
    throw;
  }
}

void TFormMain::StopRecording() { FRecorder->StopRecording(); }

void TFormMain::actRecordUpdate() {
  TPlayerPage& page = *itemHome->itemPlay;
  actRecord->setEnabled(!page.aiLoading->Running() && !FStationFailed);
  if (page.btnRecord->isChecked()) {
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
