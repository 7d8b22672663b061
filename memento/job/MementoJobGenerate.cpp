// TMementoJob: generation of the clips and their catalogue rows.
#include "memento/job/MementoJob.h"

#include "media/probe/AVProbe.h"
#include "memento/job/SubtitleFiles.h"
#include "platform/FileWrite.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace lumenote {
namespace {

std::string NoteOf(const std::string& errorMsg, const std::string& lastestErrorLog) {
  std::string note = !lastestErrorLog.empty() ? lastestErrorLog : errorMsg;
  while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.pop_back();
  return note.empty() ? std::string("the conversion failed") : note;
}

// Writes and removes a small file in folder: the clips are only worth rendering when they can
// be written there.
void CheckFolderWritable(const fs::path& folder) {
  const fs::path probe = folder / ".memento-write-check";
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << "x";
    out.close();
    written = static_cast<bool>(out);
  }
  std::error_code ignored;
  fs::remove(probe, ignored);
  if (!written) throw std::runtime_error("Cannot write the clips to " + folder.string());
}

void CheckStillPictures(const std::vector<TTemplateType>& types) {
  for (const TTemplateType type : types) {
    const std::string picture = StillPicture(type);
    if (!fs::is_regular_file(picture)) {
      throw std::runtime_error("The still picture " + picture + " is missing");
    }
  }
}

}  // namespace

// Seconds of the recording: the probed length the list gave, or, when that is missing, the
// length probed here.
int32_t TMementoJob::RecordingSeconds() const {
  double seconds = FRecording->AudioDuration();
  if (!std::isfinite(seconds) || seconds <= 0) {
    TAVProbe probe;
    probe.SetFileName(FRecording->FileName());
    probe.SetActive(true);
    seconds = probe.Active() ? probe.Duration() : NAN;
  }
  if (!std::isfinite(seconds) || seconds < 0 || seconds > INT32_MAX) {
    throw std::runtime_error("The duration of the recording " + FRecording->FileName() +
                             " is unknown, so it cannot be cut into clips");
  }
  return static_cast<int32_t>(seconds);
}

TChapterPlan TMementoJob::PlanGeneration(const TGenerationSettings& settings) {
  TChapterInputs inputs;
  inputs.RecordingFile = FRecording->FileName();
  inputs.SegmentSeconds = settings.SegmentMinutes * 60;
  inputs.DurationSeconds = RecordingSeconds();
  inputs.SegmentsPerClip = settings.SegmentsPerClip;
  inputs.Templates = settings.Templates;
  inputs.BaseFileName = FormatDateTime(QStringLiteral("yyyyMMdd_HHmmss"), Now()).toStdString();
  FBaseFileName = inputs.BaseFileName;
  FPieces.clear();
  if (!settings.SentenceAligned) return PlanChapters(inputs);
  if (inputs.SegmentSeconds < 1) throw std::invalid_argument("The segment length must be at least 1 second");
  TSentenceInputs sentences;
  sentences.Lines = TimedLines(FSegmentList);
  sentences.TargetSeconds = inputs.SegmentSeconds;
  sentences.StartPadding = settings.StartPadding;
  sentences.EndPadding = settings.EndPadding;
  // The untruncated length, so that a padding after the last line is not cut at a whole second.
  const double probed = FRecording->AudioDuration();
  sentences.DurationSeconds = std::isfinite(probed) && probed > inputs.DurationSeconds ? probed : inputs.DurationSeconds;
  TSentencePlan pieces = PlanSentencePieces(sentences);
  if (pieces.FellBack) {
    if (OnNote) OnNote(pieces.Note);
    return PlanChapters(inputs);
  }
  FPieces = std::move(pieces.Pieces);
  return PlanSentenceChapters(inputs, FPieces);
}

// A sentence-aligned clip's lines as it plays them, beside it.
void TMementoJob::WriteClipSubtitles(const TClipGroup& group) {
  const TSegmentList timeline =
      ClipTimeline(group, FPieces, FSegmentList, static_cast<int32_t>(FPlanTypes.size()));
  WriteFileAtomically(ClipSubtitleFile(group.ClipFile), CombinedSrtText(timeline));
}

// The list files and the command list; the rendered segments of an earlier run that this run
// names are removed first, so a segment this run fails to render is never taken from it.
void TMementoJob::PrepareWorkFiles(const TChapterPlan& plan) {
  const auto entries = static_cast<int32_t>(FPlanTypes.size());
  for (int32_t t = 0; t < entries; ++t) {
    for (int32_t n = 0; n < plan.SegmentCount; ++n) {
      std::error_code error;
      fs::remove(RenderedSegmentFile(t, n), error);
      if (error) throw std::runtime_error("Cannot remove " + RenderedSegmentFile(t, n));
    }
  }
  for (const TClipGroup& group : plan.Groups) {
    WriteFileAtomically(group.ListFile, CrLfText(group.ListLines));
  }
  WriteFileAtomically(kCommandListFile, CrLfText(plan.Commands));
}

void TMementoJob::StartGeneration(const TGenerationSettings& settings) {
  if (FRecording == nullptr) throw std::logic_error("The memento job has no recording");
  if (Busy()) throw std::logic_error("The memento job is still working");
  FPlanTypes = settings.Templates;
  TChapterPlan plan = PlanGeneration(settings);
  // Everything that would only fail after minutes of rendering is checked first.
  CheckStillPictures(FPlanTypes);
  if (!plan.Groups.empty()) CheckFolderWritable(kClipsFolder);
  PrepareWorkFiles(plan);

  FPlan = std::move(plan);
  FFailedTasks.clear();
  FFailures.clear();
  FKeptClips.clear();
  FCompletedTasks = 0;
  TStringList commands;
  for (const std::string& command : FPlan->Commands) commands.Add(command);
  FGenerating = true;
  try {
    cnvClip.Convert(commands);
  } catch (...) {
    FGenerating = false;
    throw;
  }
}

void TMementoJob::cnvClipProgress(TObject* /*Sender*/) {
  if (OnGenerationProgress) OnGenerationProgress(std::clamp(cnvClip.Progress(), 0, 100));
}

// On the converter's worker: counts the task and posts the catalogue work.
void TMementoJob::cnvClipTaskComplete(TObject* /*Sender*/, int32_t TaskIndex) {
  FCompletedTasks = TaskIndex + 1;
  Post([TaskIndex](TMementoJob& job) { job.TaskCompleted(TaskIndex); });
}

// On the UI thread while the converter's worker waits: the failing task is the one after the
// tasks completed so far.
void TMementoJob::cnvClipError(TObject* /*Sender*/, const std::string& errorMsg,
                               const std::string& lastestErrorLog, bool& /*Handled*/) {
  FFailedTasks[FCompletedTasks.load()] = NoteOf(errorMsg, lastestErrorLog);
}

// The converter delivers only every 30th frame of a command (its video buffer interval), so
// every frame that arrives is shown: the others are never converted nor sent here.
void TMementoJob::cnvClipVideoBuffer(TObject* /*Sender*/, TAVBitmap& Bitmap, double /*timeStamp*/,
                                     bool& /*BufferModified*/) {
  ++FPreviewIndex;
  Bitmap.CopyDataToBitmap(FPreviewBitmap);
  if (OnPreview) OnPreview(FPreviewBitmap);
}

void TMementoJob::cnvClipLog(TObject* /*Sender*/, int32_t /*level*/, const std::string& Log) {
  if (OnLog) OnLog(Log);
}

void TMementoJob::TaskCompleted(int32_t taskIndex) {
  // After a stop the clip files not kept so far are removed: a late completion keeps nothing.
  if (FCancelled) return;
  const auto renders = static_cast<double>(FPlan->RenderCommands);
  if (OnGenerationProgress && renders > 0) {
    OnGenerationProgress(static_cast<int>(std::min(100.0, (taskIndex + 1) * 100.0 / renders)));
  }
  const auto failed = FFailedTasks.find(taskIndex);
  if (const TClipGroup* group = FPlan->GroupOfCommand(taskIndex)) {
    CatalogueClip(*group, taskIndex);
  } else if (failed != FFailedTasks.end()) {
    FFailures.push_back("Rendering variant " + std::to_string(taskIndex + 1) + " failed: " +
                        failed->second);
  }
  if (taskIndex + 1 == static_cast<int32_t>(FPlan->Commands.size())) {
    FConverted = true;
    if (OnGenerated) OnGenerated(FFailures);
  }
}

// A clip is catalogued once, after its concat command completed without an error and only if
// its file exists. A failed command's partial file is removed.
void TMementoJob::CatalogueClip(const TClipGroup& group, int32_t taskIndex) {
  const auto failed = FFailedTasks.find(taskIndex);
  if (failed != FFailedTasks.end()) {
    std::error_code ignored;
    fs::remove(group.ClipFile, ignored);
    FFailures.push_back(group.ClipFile + " was not made: " + failed->second);
    return;
  }
  if (!fs::is_regular_file(group.ClipFile)) {
    FFailures.push_back(group.ClipFile + " was not made");
    return;
  }
  FKeptClips.push_back(group.Number);
  try {
    if (!FPieces.empty()) WriteClipSubtitles(group);
  } catch (const std::exception& error) {
    FFailures.push_back(group.ClipFile + " was made without its subtitle file: " + error.what());
  }
  try {
    // The list shows a row's number plus one: the group number less one keeps list and file
    // name the same.
    dmApp().InsertClip(FRecording->Radio(), group.ClipFile, group.Number - 1,
                       FRecording->Timestamp());
  } catch (const std::exception& error) {
    FFailures.push_back(group.ClipFile + " was made but not catalogued: " + error.what());
  }
}

}  // namespace lumenote
