// TMementoJob: the whole-recording transcription and translation and the subtitle files.
#include "memento/job/MementoJob.h"

#include "memento/job/SegmentTranslation.h"
#include "memento/job/SubtitleFiles.h"
#include "platform/FileWrite.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

namespace lumenote {

// The model load and the WAV read take seconds with a base-size model and a long recording, so
// they run on a starter thread; the UI thread only starts it. Until the outcome is known the run
// counts as going.
void TMementoJob::StartTranscription() {
  if (FRecording == nullptr) throw std::logic_error("The memento job has no recording");
  if (FStarter.joinable()) throw std::logic_error("The transcription has already been started");
  wisTrans.SetInputAudio(FRecording->FileName());
  FTranscribing = true;
  FStarting = true;
  try {
    FStarter = std::thread([this, file = FRecording->FileName()] { StartRecogniser(file); });
  } catch (...) {
    FStarting = false;
    FTranscribing = false;
    throw;
  }
}

// On the starter thread. While it runs the UI thread leaves the recogniser alone, so the
// recogniser's owner is this thread until it ends; the destructor joins it before the
// recogniser goes.
void TMementoJob::StartRecogniser(const std::string& file) {
  std::string failure;
  try {
    wisTrans.SetActive(true);
  } catch (const std::exception& error) {
    failure = "The speech model " + wisTrans.Model() + " cannot be loaded: " + error.what();
  }
  // A stop during the model load: the UI thread waits for this thread, and nothing is started.
  if (failure.empty() && !FStopRequested.load()) {
    try {
      wisTrans.Transcribe();
    } catch (const std::exception& error) {
      // A recording that is not a 16 kHz 16-bit WAV: nothing runs.
      failure = "The recording " + file + " cannot be transcribed: " + error.what();
    }
  }
  if (!failure.empty()) Post([failure](TMementoJob& job) { job.TranscriptionFailed(failure); });
  Post([](TMementoJob& job) { job.StarterEnded(); });
  FStarting = false;  // last: the UI thread may now join this thread
}

void TMementoJob::StarterEnded() {
  if (!FStopPending) return;
  FStopPending = false;
  Stop();
  if (OnStopped) OnStopped();
}

void TMementoJob::SetTranscript(TSegmentList segments) {
  if (Busy()) throw std::logic_error("The memento job is still working");
  WriteFileAtomically(kSourceSrtFile, SourceSrtText(segments));
  WriteFileAtomically(kTargetSrtFile, TargetSrtText(segments));
  WriteFileAtomically(kCombinedSrtFile, CombinedSrtText(segments));
  FSegmentList = std::move(segments);
}

void TMementoJob::JoinStarter() {
  if (!FStarter.joinable()) return;
  ServeUiUntil([this] { return !FStarting.load(); });
  if (FStarter.joinable()) FStarter.join();  // a call served meanwhile may have joined it
}

void TMementoJob::wisTransProgress(TFMXWhisper* /*Sender*/, int progress) {
  if (OnTranscriptionProgress) OnTranscriptionProgress(progress);
}

// On the recogniser's worker: its results are released once this returns, so the transcript is
// saved here; the translations and the two other files follow on the same thread, and only the
// outcome is posted to the UI thread. A stop request ends the translation between two segments:
// the transcript stays written, the other two files are not.
void TMementoJob::wisTransFinish(TFMXWhisper* Sender) {
  try {
    TSegmentList segments;
    Sender->SaveAsSrt(kSourceSrtFile, segments);
    const TFMXTranslator& translator = dmApp().transLang;
    const TTranslationOutcome outcome = TranslateSegments(
        segments, [&translator](const std::string& text) { return translator.Translate(text); },
        [this](int32_t done, int32_t total) {
          Post([done, total](TMementoJob& job) {
            if (!job.FCancelled && job.OnTranslationProgress) job.OnTranslationProgress(done, total);
          });
        },
        FStopRequested);
    if (outcome.Stopped) return;
    WriteFileAtomically(kTargetSrtFile, TargetSrtText(segments));
    WriteFileAtomically(kCombinedSrtFile, CombinedSrtText(segments));
    auto result = std::make_shared<TSegmentList>(std::move(segments));
    Post([result, failures = TranslationFailureText(outcome)](TMementoJob& job) {
      job.TranscriptionFinished(std::move(*result), failures);
    });
  } catch (const std::exception& error) {
    Post([message = std::string("The transcription of the recording failed: ") + error.what()](
             TMementoJob& job) { job.TranscriptionFailed(message); });
  }
}

void TMementoJob::TranscriptionFinished(TSegmentList segments, const std::string& translationFailures) {
  if (FCancelled) return;
  JoinStarter();
  for (auto& segment : segments) FSegmentList.push_back(std::move(segment));
  FTranscribing = false;
  if (OnTranscribed) OnTranscribed(translationFailures);
}

void TMementoJob::TranscriptionFailed(const std::string& message) {
  if (FCancelled) return;
  JoinStarter();
  FTranscribing = false;
  if (OnTranscriptionFailed) OnTranscriptionFailed(message);
}

}  // namespace lumenote
