#pragma once
// TMementoJob: one memento run of one finished recording, without a window. It transcribes the
// whole recording and translates every segment, writing "src.srt", "tgt.srt" and "all.srt" under
// "../Recordings/"; then it cuts the recording into clips by the chapter plan, renders them into
// "../Clips/" with its converter and catalogues each finished clip. The wizard's dialog starts its
// phases and shows what its events report.
//
// Threads:
// - Everything here belongs to the UI thread, and every event is raised there, except the
//   starter and the two handlers that the components call on their workers: the starter thread
//   loads the model and starts the recogniser (which reads the WAV), and posts a failure back;
//   the recogniser's finish handler (its worker: saves the transcript, translates every segment,
//   writes the two other subtitle files, posting the translation's progress and then the
//   outcome) and the converter's task handler (its worker: posts the catalogue work).
// - While the starter runs the UI thread does not touch wisTrans; it joins the starter when the
//   outcome arrives, when the work is stopped and in the destructor.
// - FStopRequested is read by the starter and the translation pass; all other state is the UI
//   thread's. Posted calls hold a weak token of the job, so a call that arrives after the job
//   has gone does nothing.
//
// Stopping (Stop, also run by the destructor): the model load is waited for (the starter then
// starts nothing), the recognition is stopped at whisper's next check, the translation between
// two segments, the converter at the library's next check with no later command started; every
// wait serves the workers' UI-thread calls. The transcript "src.srt" stays once written; a clip
// whose command had not completed is removed and never catalogued; the work files of the
// generation stay as they are. Calls the workers posted before they stopped find the job
// cancelled and do nothing. RequestStop is the same without a wait on the model load, which
// cannot be cut short: the stop then finishes when the load has ended, and OnStopped tells.

#include "media/converter/AVConverter.h"
#include "memento/job/ChapterPlan.h"
#include "memento/job/SentencePlan.h"
#include "speech/FMXWhisper.h"
#include "speech/Segment.h"
#include "store/Records.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {

// The generation previews every 30th frame of the running command.
inline constexpr int32_t kPreviewEvery = 30;

// What the chapter page gives the generation.
struct TGenerationSettings {
  int32_t SegmentMinutes = 1;   // a, in minutes
  int32_t SegmentsPerClip = 3;  // f
  std::vector<TTemplateType> Templates;
  // Off: the fixed segments of a minutes. On: cut at the transcript's sentence ends with the
  // paddings (seconds) before and after each piece, one command per piece and variant, and a
  // subtitle file beside each clip.
  bool SentenceAligned = false;
  double StartPadding = kDefaultSentencePadding;
  double EndPadding = kDefaultSentencePadding;
};

class TMementoJob {
 public:
  TMementoJob();
  ~TMementoJob();  // Stop
  TMementoJob(const TMementoJob&) = delete;
  TMementoJob& operator=(const TMementoJob&) = delete;

  // The recording the job works on; owned by the caller, set before a phase starts.
  void SetRecording(const TRecording* recording) { FRecording = recording; }
  const TRecording* Recording() const { return FRecording; }

  // ---- events (UI thread) ----
  // The recogniser's percent of the recording.
  std::function<void(int percent)> OnTranscriptionProgress;
  // done of total segments translated; 0 first.
  std::function<void(int32_t done, int32_t total)> OnTranslationProgress;
  // The transcription and translation have ended: Segments() holds them. translationFailures
  // says which translations were refused (empty when none).
  std::function<void(const std::string& translationFailures)> OnTranscribed;
  // The transcription could not be made; the job is idle again.
  std::function<void(const std::string& message)> OnTranscriptionFailed;
  // The generation's percent; a frame of the running command; a log line of the converter.
  std::function<void(int percent)> OnGenerationProgress;
  std::function<void(const QImage& frame)> OnPreview;
  std::function<void(const std::string& line)> OnLog;
  // Something the user should know that is no failure (a sentence plan that fell back).
  std::function<void(const std::string& note)> OnNote;
  // The last command has completed; failures lists the clips that were not made (empty: all).
  std::function<void(const std::vector<std::string>& failures)> OnGenerated;
  // A stop that RequestStop left pending has finished.
  std::function<void()> OnStopped;

  // ---- phases ----
  // Starts the transcription (and then the translation) and returns at once.
  void StartTranscription();
  // Plans the generation, checks what would fail only after minutes of rendering (still pictures,
  // the clip folder, the recording's duration), writes the work files and starts the converter.
  // A failed check throws and starts nothing.
  void StartGeneration(const TGenerationSettings& settings);
  // A transcript made elsewhere in place of a transcription (an earlier run's, or a test's
  // fixed lines): writes the three subtitle files from it, as the transcription would. Only
  // while nothing runs.
  void SetTranscript(TSegmentList segments);
  // Stops what runs and waits for it; the job is then cancelled for good.
  void Stop();
  // Stop, unless the model is still loading: then the job is cancelled at once, nothing more is
  // started, and the stop finishes (raising OnStopped) once the load has ended. True when the
  // work has stopped already.
  bool RequestStop();
  bool StopPending() const { return FStopPending; }

  // ---- state ----
  // The transcription or translation runs (from StartTranscription until its outcome).
  bool Transcribing() const { return FTranscribing; }
  bool Generating() const { return FGenerating && !FConverted; }
  bool Busy() const { return Transcribing() || Generating(); }
  bool Converted() const { return FConverted; }
  bool Cancelled() const { return FCancelled; }
  const TSegmentList& Segments() const { return FSegmentList; }
  const std::optional<TChapterPlan>& Plan() const { return FPlan; }
  // The pieces of a sentence-aligned run (empty in a fixed one).
  const std::vector<TSentencePiece>& Pieces() const { return FPieces; }
  const std::string& BaseFileName() const { return FBaseFileName; }
  int32_t PreviewCount() const { return FPreviewIndex; }

  // ---- components' handlers (public so that tests can wrap them) ----
  void wisTransProgress(TFMXWhisper* Sender, int progress);
  void wisTransFinish(TFMXWhisper* Sender);
  void cnvClipProgress(TObject* Sender);
  void cnvClipTaskComplete(TObject* Sender, int32_t TaskIndex);
  void cnvClipVideoBuffer(TObject* Sender, TAVBitmap& Bitmap, double timeStamp, bool& BufferModified);
  void cnvClipLog(TObject* Sender, int32_t level, const std::string& Log);
  void cnvClipError(TObject* Sender, const std::string& errorMsg, const std::string& lastestErrorLog,
                    bool& Handled);

 private:
  void BindComponents();
  // Runs fn on the UI thread later, unless the job has gone by then.
  void Post(std::function<void(TMementoJob&)> fn);

  // Transcription (MementoJobTranscribe.cpp).
  void StartRecogniser(const std::string& file);
  void JoinStarter();
  // Posted by the starter as its last act.
  void StarterEnded();
  void TranscriptionFinished(TSegmentList segments, const std::string& translationFailures);
  void TranscriptionFailed(const std::string& message);

  // Generation (MementoJobGenerate.cpp).
  int32_t RecordingSeconds() const;
  TChapterPlan PlanGeneration(const TGenerationSettings& settings);
  void PrepareWorkFiles(const TChapterPlan& plan);
  void TaskCompleted(int32_t taskIndex);
  void CatalogueClip(const TClipGroup& group, int32_t taskIndex);
  void WriteClipSubtitles(const TClipGroup& group);
  void RemoveUnfinishedClips();

  const TRecording* FRecording = nullptr;
  TSegmentList FSegmentList;
  bool FTranscribing = false;
  bool FGenerating = false;  // the converter has been handed the command list
  bool FConverted = false;
  bool FCancelled = false;   // stopped by Stop: nothing more is done
  bool FStopPending = false;  // RequestStop is waiting for the model load to end
  std::string FBaseFileName;
  int32_t FPreviewIndex = 0;  // frames previewed
  QImage FPreviewBitmap;
  std::optional<TChapterPlan> FPlan;
  std::vector<TSentencePiece> FPieces;  // sentence-aligned runs only
  std::vector<TTemplateType> FPlanTypes;
  std::map<int32_t, std::string> FFailedTasks;  // task index -> what went wrong
  std::vector<std::string> FFailures;           // lines of the final report
  std::vector<int32_t> FKeptClips;              // groups whose clip completed before any stop
  // Tasks completed so far, counted on the converter's worker: while it reports an error (the
  // worker waits for the UI), this is the index of the failing task.
  std::atomic<int32_t> FCompletedTasks{0};
  // Asked of the starter and the translation pass: end without going on.
  std::atomic<bool> FStopRequested{false};
  // The thread that loads the model and starts the recogniser; FStarting is true until it has
  // done everything.
  std::thread FStarter;
  std::atomic<bool> FStarting{false};
  // Posted calls hold it weakly: expired once the job is being destroyed.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);

 public:
  // ---- components ----
  // Declared last, so they are destroyed first: each joins its worker before the fields its
  // handlers use go.
  TFMXWhisper wisTrans;
  TAVConverter cnvClip;
};

}  // namespace lumenote
