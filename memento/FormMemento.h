#pragma once
// TFormMemento: the "Make Memento" wizard for one finished recording. Four pages, changed only by
// Next: the introduction; the transcription and translation of the whole recording, which
// writes "src.srt", "tgt.srt" and "all.srt" under "../Recordings/"; the chapter page (segment
// length, segments per clip, the template of variants); the conversion page, where the clips are
// rendered into "../Clips/" and catalogued.
//
// Threads:
// - Everything here belongs to the UI thread except the starter and the two handlers that the
//   components call on their workers: the starter thread loads the model and starts the
//   recogniser (which reads the WAV), and posts a failure back; wisTransFinish (the
//   recogniser's worker: saves the transcript, translates every segment, writes the two other
//   subtitle files, then posts the window work) and cnvClipTaskComplete (the converter's
//   worker: posts the catalogue work). Nothing else of the window is touched there.
// - While the starter runs the UI thread does not touch wisTrans; it joins the starter when the
//   outcome arrives and in the destructor.
// - Translating, Converted and the plan are read and written on the UI thread only.
//
// Shutdown: while the transcription or the generation runs the window cannot be closed (the
// close box and Escape are refused with a message, Cancel is disabled), so the recogniser and
// the converter are never released under a running worker; their destructors then join what is
// left of their threads.

#include "media/converter/AVConverter.h"
#include "memento/ChapterPlan.h"
#include "platform/RuntimeFiles.h"
#include "speech/FMXWhisper.h"
#include "speech/Segment.h"
#include "store/Records.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace lumenote {

// The generation previews every 30th frame of the running command.
inline constexpr int32_t kPreviewEvery = 30;

class TFormMemento : public QDialog {
 public:
  explicit TFormMemento(QWidget* parent = nullptr);
  ~TFormMemento() override;

  // The recording the wizard works on; owned by the caller, set before the window is shown.
  void SetRecording(const TRecording* recording) { FRecording = recording; }
  const TRecording* Recording() const { return FRecording; }

  // How errors reach the user; without one they go to the debug output only.
  std::function<void(const QString& message)> OnErrorReport;

  // The transcribed segments with their translations (filled when the transcription ends).
  const TSegmentList& SegmentList() const { return FSegmentList; }
  // The plan of the generation once it has started.
  const std::optional<TChapterPlan>& Plan() const { return FPlan; }
  bool IsTranslating() const { return Translating; }
  bool IsConverted() const { return Converted; }
  const std::string& BaseFileNameOfRun() const { return BaseFileName; }
  // True while the transcription or the generation runs: the window cannot be closed.
  bool Busy() const;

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
  // Escape: the same rule as the close box.
  void reject() override;
  // One pass of every update handler (a timer runs it several times a second).
  void UpdateActions();

  void wisTransProgress(TFMXWhisper* Sender, int progress);
  void wisTransFinish(TFMXWhisper* Sender);

  void cnvClipProgress(TObject* Sender);
  void cnvClipTaskComplete(TObject* Sender, int32_t TaskIndex);
  void cnvClipVideoBuffer(TObject* Sender, TAVBitmap& Bitmap, double timeStamp, bool& BufferModified);
  void cnvClipLog(TObject* Sender, int32_t level, const std::string& Log);
  void cnvClipError(TObject* Sender, const std::string& errorMsg, const std::string& lastestErrorLog,
                    bool& Handled);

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
  void BindComponents();
  void Guarded(const std::function<void()>& handler);
  void ReportError(const QString& message);
  bool RefuseWhileBusy();

  // Transcription (FormMementoTranscribe.cpp).
  void StartTranscription();
  void StartRecogniser(const QPointer<TFormMemento>& window, const std::string& file);
  void JoinStarter();
  void TranscriptionFinished(TSegmentList segments);
  void TranscriptionFailed(const QString& message);

  // Generation (FormMementoGenerate.cpp).
  void StartGeneration();
  int32_t RecordingSeconds() const;
  TChapterPlan PlanGeneration();
  void CheckStillPictures(const std::vector<TTemplateType>& types) const;
  void PrepareWorkFiles(const TChapterPlan& plan);
  void TaskCompleted(int32_t taskIndex);
  void CatalogueClip(const TClipGroup& group, int32_t taskIndex);
  void ReportGenerationFailures();

  int32_t FPreviewIndex = 0;  // frames previewed
  const TRecording* FRecording = nullptr;
  bool Translating = false;
  std::string BaseFileName;
  bool Converted = false;
  TSegmentList FSegmentList;

  QTimer* FUpdateTimer = nullptr;
  QImage FPreviewBitmap;
  bool FGenerating = false;                 // the converter has been handed the command list
  std::optional<TChapterPlan> FPlan;        // the run's plan
  std::vector<TTemplateType> FPlanTypes;    // the template types of the run
  std::map<int32_t, std::string> FFailedTasks;  // task index -> what went wrong
  std::vector<std::string> FFailures;       // lines of the final report
  // Tasks completed so far, counted on the converter's worker: while it reports an error (the
  // worker waits for the UI), this is the index of the failing task.
  std::atomic<int32_t> FCompletedTasks{0};
  // The thread that loads the model and starts the recogniser; FStarting is true until it has
  // done everything.
  std::thread FStarter;
  std::atomic<bool> FStarting{false};

 public:
  // ---- components ----
  // Declared last, so they are destroyed first: each joins its worker before the fields its
  // handlers use go.
  TFMXWhisper wisTrans;
  TAVConverter cnvClip;
};

}  // namespace lumenote
