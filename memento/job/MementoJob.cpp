// TMementoJob: the components, their events and stopping.
#include "memento/job/MementoJob.h"

#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace lumenote {

TMementoJob::TMementoJob() {
  wisTrans.SetModel(kWhisperModelFile);
  BindComponents();
}

TMementoJob::~TMementoJob() {
  try {
    Stop();
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("memento: stopping the work failed: ") + error.what());
  }
  // Whatever the components' destructors serve while they join finds nothing to do.
  FCancelled = true;
  // The starter uses the recogniser: it ends before the recogniser does.
  JoinStarter();
}

void TMementoJob::BindComponents() {
  wisTrans.SetLanguage("auto");
  wisTrans.OnProgress = [this](TFMXWhisper* sender, int progress) { wisTransProgress(sender, progress); };
  wisTrans.OnFinish = [this](TFMXWhisper* sender) { wisTransFinish(sender); };
  cnvClip.SetLogLevel(llError);
  cnvClip.SetVideoBufferInterval(kPreviewEvery);
  cnvClip.OnProgress = [this](TObject* sender) { cnvClipProgress(sender); };
  cnvClip.OnTaskComplete = [this](TObject* sender, int32_t index) { cnvClipTaskComplete(sender, index); };
  cnvClip.OnVideoBuffer = [this](TObject* sender, TAVBitmap& bitmap, double timeStamp, bool& modified) {
    cnvClipVideoBuffer(sender, bitmap, timeStamp, modified);
  };
  cnvClip.OnLog = [this](TObject* sender, int32_t level, const std::string& log) {
    cnvClipLog(sender, level, log);
  };
  cnvClip.OnError = [this](TObject* sender, const std::string& errorMsg, const std::string& log,
                           bool& handled) { cnvClipError(sender, errorMsg, log, handled); };
}

void TMementoJob::Post(std::function<void(TMementoJob&)> fn) {
  PostToUiThread([this, alive = std::weak_ptr<int>(FAlive), fn = std::move(fn)] {
    if (alive.lock()) fn(*this);
  });
}

void TMementoJob::Stop() {
  FStopPending = false;  // this stop waits for the load itself: the starter's end finds nothing to finish
  if (!Busy()) return;
  FCancelled = true;
  FStopRequested = true;
  // The model load cannot be cut short; once it is done the starter starts nothing more.
  JoinStarter();
  if (Generating()) {
    cnvClip.Abort();
    RemoveUnfinishedClips();
    FGenerating = false;
  }
  // Stops a recognition at its next check, or waits for the translation pass to see the request.
  wisTrans.SetActive(false);
  FTranscribing = false;
}

bool TMementoJob::RequestStop() {
  if (!Busy()) return true;
  if (!FStarting.load()) {
    Stop();
    return true;
  }
  // The starter sees the request once the model is loaded, starts nothing and posts its end.
  FCancelled = true;
  FStopRequested = true;
  FStopPending = true;
  return false;
}

// Clips whose concat command had not completed when the converter stopped may be partial.
void TMementoJob::RemoveUnfinishedClips() {
  if (!FPlan) return;
  for (const TClipGroup& group : FPlan->Groups) {
    if (std::find(FKeptClips.begin(), FKeptClips.end(), group.Number) != FKeptClips.end()) continue;
    std::error_code error;
    fs::remove(group.ClipFile, error);
    if (error) OutputDebugLine("memento: cannot remove " + group.ClipFile + ": " + error.message());
  }
}

}  // namespace lumenote
