// TFormMemento: the whole-recording transcription and translation and the subtitle files.
#include "memento/FormMemento.h"

#include "memento/SubtitleFiles.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QTabWidget>

namespace lumenote {

void TFormMemento::StartTranscription() {
  if (FRecording == nullptr) throw std::logic_error("The wizard has no recording");
  tbcMain->setCurrentWidget(itemTranslate);
  wisTrans.SetInputAudio(FRecording->FileName());
  // A model that cannot be loaded is reported from here: the page stays, Cancel leaves.
  try {
    wisTrans.SetActive(true);
  } catch (const std::exception& error) {
    throw std::runtime_error("The speech model " + wisTrans.Model() + " cannot be loaded: " +
                             error.what());
  }
  lblTrans->setText(QStringLiteral("Transcribing the audio"));
  Translating = true;
  try {
    wisTrans.Transcribe();
  } catch (const std::exception& error) {
    // A recording that is not a 16 kHz 16-bit WAV: nothing runs, so the user may leave.
    Translating = false;
    throw std::runtime_error("The recording " + FRecording->FileName() +
                             " cannot be transcribed: " + error.what());
  }
}

void TFormMemento::wisTransProgress(TFMXWhisper* /*Sender*/, int progress) {
  pbTranslate->setValue(progress);
}

// On the recogniser's worker: its results are released once this returns, so the transcript is
// saved here; the translations and the two other files follow on the same thread, and only the
// window work is posted to the UI thread.
void TFormMemento::wisTransFinish(TFMXWhisper* Sender) {
  const QPointer<TFormMemento> window(this);
  try {
    TSegmentList segments;
    Sender->SaveAsSrt(kSourceSrtFile, segments);
    const TFMXTranslator& translator = dmApp().transLang;
    for (auto& segment : segments) segment->Translation = translator.Translate(segment->Text);
    WriteFileReplacing(kTargetSrtFile, TargetSrtText(segments));
    WriteFileReplacing(kCombinedSrtFile, CombinedSrtText(segments));
    auto result = std::make_shared<TSegmentList>(std::move(segments));
    PostToUiThread([window, result] {
      if (window) window->TranscriptionFinished(std::move(*result));
    });
  } catch (const std::exception& error) {
    const QString message = QStringLiteral("The transcription of the recording failed: ") +
                            QString::fromStdString(error.what());
    PostToUiThread([window, message] {
      if (window) window->TranscriptionFailed(message);
    });
  }
}

void TFormMemento::TranscriptionFinished(TSegmentList segments) {
  for (auto& segment : segments) FSegmentList.push_back(std::move(segment));
  for (const auto& segment : FSegmentList) {
    lstSubtitle->addItem(QString::fromStdString(segment->Text));
  }
  Translating = false;
  AddTemplate(TTemplateType::Raw);
  AddTemplate(TTemplateType::Transcribe);
  tbcMain->setCurrentWidget(itemChapter);
  UpdateActions();
}

void TFormMemento::TranscriptionFailed(const QString& message) {
  // The run has ended: the user can leave by Cancel.
  Translating = false;
  UpdateActions();
  ReportError(message);
}

}  // namespace lumenote
