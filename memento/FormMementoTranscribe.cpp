// TFormMemento: the whole-recording transcription and translation and the subtitle files.
#include "memento/FormMemento.h"

#include "memento/SubtitleFiles.h"
#include "platform/FileWrite.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QTabWidget>

namespace lumenote {

// The model load and the WAV read take seconds with a base-size model and a long recording, so
// they run on a starter thread; the UI thread only switches the page and starts it. Until the
// outcome is known the run counts as going: Next, Cancel and the close box wait for it.
void TFormMemento::StartTranscription() {
  if (FRecording == nullptr) throw std::logic_error("The wizard has no recording");
  if (FStarter.joinable()) throw std::logic_error("The transcription has already been started");
  tbcMain->setCurrentWidget(itemTranslate);
  lblTrans->setText(QStringLiteral("Transcribing the audio"));
  wisTrans.SetInputAudio(FRecording->FileName());
  Translating = true;
  FStarting = true;
  const QPointer<TFormMemento> window(this);
  try {
    FStarter = std::thread([this, window, file = FRecording->FileName()] {
      StartRecogniser(window, file);
    });
  } catch (...) {
    FStarting = false;
    Translating = false;
    throw;
  }
  UpdateActions();
}

// On the starter thread. While it runs the UI thread leaves the recogniser alone, so the
// recogniser's owner is this thread until it ends; the destructor joins it before the
// recogniser goes.
void TFormMemento::StartRecogniser(const QPointer<TFormMemento>& window, const std::string& file) {
  QString failure;
  try {
    wisTrans.SetActive(true);
  } catch (const std::exception& error) {
    // A model that cannot be loaded: the page stays, Cancel leaves.
    failure = QString::fromStdString("The speech model " + wisTrans.Model() +
                                     " cannot be loaded: " + error.what());
  }
  if (failure.isEmpty()) {
    try {
      wisTrans.Transcribe();
    } catch (const std::exception& error) {
      // A recording that is not a 16 kHz 16-bit WAV: nothing runs, so the user may leave.
      failure = QString::fromStdString("The recording " + file + " cannot be transcribed: " +
                                       error.what());
    }
  }
  if (!failure.isEmpty()) {
    PostToUiThread([window, failure] {
      if (window) window->TranscriptionFailed(failure);
    });
  }
  FStarting = false;  // last: the UI thread may now join this thread
}

void TFormMemento::JoinStarter() {
  if (!FStarter.joinable()) return;
  ServeUiUntil([this] { return !FStarting.load(); });
  FStarter.join();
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
    WriteFileAtomically(kTargetSrtFile, TargetSrtText(segments));
    WriteFileAtomically(kCombinedSrtFile, CombinedSrtText(segments));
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
  JoinStarter();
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
  JoinStarter();
  Translating = false;
  UpdateActions();
  ReportError(message);
}

}  // namespace lumenote
