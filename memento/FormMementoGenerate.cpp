// TFormMemento: generation of the clips and their catalogue rows.
#include "memento/FormMemento.h"

#include "media/probe/AVProbe.h"
#include "memento/SubtitleFiles.h"
#include "platform/FileWrite.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>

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

}  // namespace

// Seconds of the recording: the probed length the list gave, or, when that is missing, the
// length probed here.
int32_t TFormMemento::RecordingSeconds() const {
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

TChapterPlan TFormMemento::PlanGeneration() {
  TChapterInputs inputs;
  inputs.RecordingFile = FRecording->FileName();
  inputs.SegmentSeconds = edtDuration->value() * 60;
  inputs.DurationSeconds = RecordingSeconds();
  inputs.SegmentsPerClip = edtSegCount->value();
  inputs.Templates = Templates();
  inputs.BaseFileName = FormatDateTime(QStringLiteral("yyyyMMdd_HHmmss"), Now()).toStdString();
  BaseFileName = inputs.BaseFileName;
  return PlanChapters(inputs);
}

void TFormMemento::CheckStillPictures(const std::vector<TTemplateType>& types) const {
  for (const TTemplateType type : types) {
    const std::string picture = StillPicture(type);
    if (!fs::is_regular_file(picture)) {
      throw std::runtime_error("The still picture " + picture + " is missing");
    }
  }
}

// The list files and the command list; the rendered segments of an earlier run that this run
// names are removed first, so a segment this run fails to render is never taken from it.
void TFormMemento::PrepareWorkFiles(const TChapterPlan& plan) {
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

void TFormMemento::StartGeneration() {
  if (FRecording == nullptr) throw std::logic_error("The wizard has no recording");
  FPlanTypes = Templates();
  TChapterPlan plan = PlanGeneration();
  // Everything that would only fail after minutes of rendering is checked first; the chapter
  // page stays, so the user can mend it and press Next again.
  CheckStillPictures(FPlanTypes);
  if (!plan.Groups.empty()) CheckFolderWritable(kClipsFolder);
  PrepareWorkFiles(plan);

  tbcMain->setCurrentWidget(itemConversion);
  FPlan = std::move(plan);
  FFailedTasks.clear();
  FFailures.clear();
  FCompletedTasks = 0;
  TStringList commands;
  for (const std::string& command : FPlan->Commands) commands.Add(command);
  FGenerating = true;
  try {
    cnvClip.Convert(commands);
  } catch (...) {
    FGenerating = false;
    tbcMain->setCurrentWidget(itemChapter);
    throw;
  }
  UpdateActions();
}

void TFormMemento::cnvClipProgress(TObject* /*Sender*/) {
  pbConversion->setValue(std::clamp(cnvClip.Progress(), 0, 100));
}

// On the converter's worker: counts the task and posts the window and catalogue work.
void TFormMemento::cnvClipTaskComplete(TObject* /*Sender*/, int32_t TaskIndex) {
  FCompletedTasks = TaskIndex + 1;
  const QPointer<TFormMemento> window(this);
  PostToUiThread([window, TaskIndex] {
    if (window) window->TaskCompleted(TaskIndex);
  });
}

// On the UI thread while the converter's worker waits: the failing task is the one after the
// tasks completed so far.
void TFormMemento::cnvClipError(TObject* /*Sender*/, const std::string& errorMsg,
                                const std::string& lastestErrorLog, bool& /*Handled*/) {
  FFailedTasks[FCompletedTasks.load()] = NoteOf(errorMsg, lastestErrorLog);
}

// The converter delivers only every 30th frame of a command (its video buffer interval), so
// every frame that arrives is shown: the others are never converted nor sent here.
void TFormMemento::cnvClipVideoBuffer(TObject* /*Sender*/, TAVBitmap& Bitmap, double /*timeStamp*/,
                                      bool& /*BufferModified*/) {
  ++FPreviewIndex;
  Bitmap.CopyDataToBitmap(FPreviewBitmap);
  imgPreview->setPixmap(QPixmap::fromImage(FPreviewBitmap).scaled(
      imgPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TFormMemento::cnvClipLog(TObject* /*Sender*/, int32_t /*level*/, const std::string& Log) {
  lstLog->addItem(QString::fromStdString(Log).trimmed());
}

void TFormMemento::TaskCompleted(int32_t taskIndex) {
  const auto entries = static_cast<double>(FPlanTypes.size());
  pbConversion->setValue(static_cast<int>(std::min(100.0, (taskIndex + 1) * 100.0 / entries)));
  const auto failed = FFailedTasks.find(taskIndex);
  if (const TClipGroup* group = FPlan->GroupOfCommand(taskIndex)) {
    CatalogueClip(*group, taskIndex);
  } else if (failed != FFailedTasks.end()) {
    FFailures.push_back("Rendering variant " + std::to_string(taskIndex + 1) + " failed: " +
                        failed->second);
  }
  if (taskIndex + 1 == static_cast<int32_t>(FPlan->Commands.size())) {
    Converted = true;
    UpdateActions();
    ReportGenerationFailures();
  }
}

// A clip is catalogued once, after its concat command completed without an error and only if
// its file exists. A failed command's partial file is removed.
void TFormMemento::CatalogueClip(const TClipGroup& group, int32_t taskIndex) {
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
  try {
    // The list shows a row's number plus one: the group number less one keeps list and file
    // name the same.
    dmApp().InsertClip(FRecording->Radio(), group.ClipFile, group.Number - 1,
                       FRecording->Timestamp());
  } catch (const std::exception& error) {
    FFailures.push_back(group.ClipFile + " was made but not catalogued: " + error.what());
  }
}

void TFormMemento::ReportGenerationFailures() {
  if (FFailures.empty()) return;
  std::string message = "Some memento clips could not be made:";
  for (const std::string& line : FFailures) message += "\n" + line;
  ReportError(QString::fromStdString(message));
}

}  // namespace lumenote
