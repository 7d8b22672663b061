#pragma once
// TFormMemento: the "Make Memento" wizard for one finished recording. Four pages, changed only by
// Next: the introduction; the transcription and translation of the whole recording, which
// writes "src.srt", "tgt.srt" and "all.srt" under "../Recordings/"; the chapter page (segment
// length, segments per clip, the template of variants, and the cut at sentence ends with its
// paddings, off by default); the conversion page, where the clips are
// rendered into "../Clips/" and catalogued.
//
// The work is the memento job's (memento/job/MementoJob.h), which owns the recogniser, the
// converter and every thread; the window starts its phases from Next and shows what its events
// report, all on the UI thread. wisTrans and cnvClip name the job's components.
//
// Leaving while the job works: Cancel, the close box and Escape stop it and wait (the job's Stop)
// before the window closes.

#include "memento/job/MementoJob.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace lumenote {

class TFormMemento : public QDialog {
 public:
  explicit TFormMemento(QWidget* parent = nullptr);
  ~TFormMemento() override;

  // The recording the wizard works on; owned by the caller, set before the window is shown.
  void SetRecording(const TRecording* recording) { FJob.SetRecording(recording); }
  const TRecording* Recording() const { return FJob.Recording(); }
  TMementoJob& Job() { return FJob; }

  // How errors reach the user; without one they go to the debug output only.
  std::function<void(const QString& message)> OnErrorReport;

  // The transcribed segments with their translations (filled when the transcription ends).
  const TSegmentList& SegmentList() const { return FJob.Segments(); }
  // The plan of the generation once it has started.
  const std::optional<TChapterPlan>& Plan() const { return FJob.Plan(); }
  bool IsTranslating() const { return FJob.Transcribing(); }
  bool IsConverted() const { return FJob.Converted(); }
  const std::string& BaseFileNameOfRun() const { return FJob.BaseFileName(); }
  // True while the transcription, the translation or the generation runs.
  bool Busy() const { return FJob.Busy(); }
  // True once Cancel (or a close) has stopped work that was running.
  bool IsCancelled() const { return FJob.Cancelled(); }

  // ---- controls ----
  QTabWidget* tbcMain = nullptr;
  QWidget* itemIntro = nullptr;
  QWidget* itemTranslate = nullptr;
  QWidget* itemChapter = nullptr;
  QWidget* itemConversion = nullptr;
  QLabel* lblIntro = nullptr;
  QLabel* lblTrans = nullptr;
  QProgressBar* pbTranslate = nullptr;
  QListWidget* lstSubtitle = nullptr;
  QSpinBox* edtDuration = nullptr;
  QSpinBox* edtSegCount = nullptr;
  QListWidget* lstTemplate = nullptr;
  // Sentence-aligned clips (off by default) and their paddings in seconds.
  QCheckBox* chkSentences = nullptr;
  QDoubleSpinBox* edtPadBefore = nullptr;
  QDoubleSpinBox* edtPadAfter = nullptr;
  QLabel* lblTrans1 = nullptr;
  QProgressBar* pbConversion = nullptr;
  QLabel* imgPreview = nullptr;
  QListWidget* lstLog = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnCancel = nullptr;

  // ---- actions ----
  QAction* actNext = nullptr;
  QAction* actCancel = nullptr;
  QAction* actAddRaw = nullptr;
  QAction* actAddTranscribe = nullptr;
  QAction* actAddTranslate = nullptr;
  QAction* actAddAll = nullptr;
  QAction* actDelete = nullptr;

  // ---- handlers ----
  void actNextExecute();
  void actNextUpdate();
  void actCancelExecute();
  void actCancelUpdate();
  void actDeleteUpdate();
  void AddTemplate(TTemplateType type);
  // The template types of lstTemplate, in order.
  std::vector<TTemplateType> Templates() const;
  // Escape, Cancel and the close box: stop what runs, then close with the result Cancel. A model
  // still loading cannot be cut short: the window then says "Cancelling" and closes by itself
  // once the load has ended, staying responsive meanwhile. A close that the program makes (its
  // end) waits for the load instead.
  void reject() override;
  // One pass of every update handler (a timer runs it several times a second).
  void UpdateActions();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreatePages();
  void CreateIntroPage();
  void CreateTranslatePage();
  void CreateChapterPage();
  void CreateConversionPage();
  void CreateToolbar();
  void CreateActions();
  void Guarded(const std::function<void()>& handler);
  void ReportError(const QString& message);
  void BindJob();
  // Stops the work that runs and waits for it.
  void StopWork();
  // Stops the work without waiting for a model load; false while that stop is pending.
  bool RequestStopWork();
  void ShowCancelling();
  void StartTranscription();
  void StartGeneration();
  void ShowTranslationProgress(int32_t done, int32_t total);
  void TranscriptionFinished(const std::string& translationFailures);
  void GenerationFinished(const std::vector<std::string>& failures);

  QTimer* FUpdateTimer = nullptr;
  // Declared last of the fields, so it is destroyed first: it stops its work and joins its
  // threads while the controls its events reach are still there.
  TMementoJob FJob;

 public:
  // ---- components ----
  TFMXWhisper& wisTrans = FJob.wisTrans;
  TAVConverter& cnvClip = FJob.cnvClip;
};

}  // namespace lumenote
