// TFMXWhisper: file runs, the live loop, the library's callbacks and the SRT export.
#include "platform/ComputeThreads.h"
#include "platform/FileWrite.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lumenote {

// One recognition (a file run, or one chunk of a live run). The library's callbacks receive it as
// their user data; Stop makes the next abort check answer "stop".
struct TFMXWhisper::TRun {
  explicit TRun(TFMXWhisper* owner) : Owner(owner) {}
  TFMXWhisper* Owner;
  std::atomic<bool> Stop{false};
  int64_t FirstSample = 0;  // live runs: the chunk's LiveChunkStart
  TComputeLease Lease;  // held (worker thread) while the library computes
};

namespace {

using namespace std::chrono_literals;

constexpr float kPcmDivisor = 32678.0f;
constexpr int kRequiredSampleRate = 16000;
constexpr auto kLiveLoopPause = 100ms;

// The file run whose OnFinish is running on this thread: only there may SaveAsSrt read a state.
struct TFinishing {
  const TFMXWhisper* Owner = nullptr;
  whisper_state* State = nullptr;
};
thread_local TFinishing tFinishing;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string OrEmpty(const char* text) { return text != nullptr ? text : ""; }

int16_t Sample16(const uint8_t* channel, uint32_t index) {
  int16_t value;
  std::memcpy(&value, channel + 2 * static_cast<size_t>(index), sizeof value);
  return value;
}

void WriteFileReplacing(const std::string& file, const std::string& bytes) {
  try {
    WriteFileAtomically(file, bytes);
  } catch (const EFCreateError& error) {
    throw EWhisperError(error.what());
  }
}

}  // namespace

std::vector<float> MonoSamples16(const TDataChunk& data) {
  const int channels = data.NumberOfChannel();
  std::vector<float> samples(data.SampleCount());
  for (int channel = 0; channel < channels; ++channel) {
    const uint8_t* bytes = data.GetChannelData(channel);
    for (uint32_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>(Sample16(bytes, i));
  }
  for (float& sample : samples) sample = sample / kPcmDivisor / static_cast<float>(channels);
  return samples;
}

// The instance whose run this thread carries (file worker or live loop); null elsewhere.
namespace {
thread_local const TFMXWhisper* tRunThreadOf = nullptr;
}  // namespace

bool TFMXWhisper::OnOwnRunThread() const { return tRunThreadOf == this; }

// ---- file run ----------------------------------------------------------------------------------

void TFMXWhisper::Transcribe() {
  if (!Active()) throw EWhisperError("The recogniser is not active");
  if (FFileRunning) throw EWhisperError("A transcription is already running");
  std::vector<float> samples = ReadInputAudio();
  // The previous worker has set FFileRunning false as its last act: this join is immediate.
  if (FFileThread.joinable()) FFileThread.join();
  FFileRunning = true;
  try {
    FFileThread = std::thread(&TFMXWhisper::FileRunWorker, this, std::move(samples));
  } catch (...) {
    FFileRunning = false;
    throw;
  }
}

std::vector<float> TFMXWhisper::ReadInputAudio() const {
  if (Trimmed(FInputAudio).empty()) throw EWhisperError("No Input Audio file specified");
  const TWaveReader reader(FInputAudio);
  const int channels = reader.NumberOfChannel();
  if (channels != 1 && channels != 2) throw EWhisperError("WAV file must be mono or stereo");
  if (FDiarize && channels != 2) throw EWhisperError("WAV file must be stereo for diarization");
  if (reader.SampleRate() != kRequiredSampleRate) {
    throw EWhisperError("WAV file must be " + std::to_string(kRequiredSampleRate) + " Hz");
  }
  if (reader.BitsPerSample() != 16) throw EWhisperError("WAV file must be 16-bit");
  const TDataChunk* data = reader.DataChunk();
  if (data == nullptr) throw EWhisperError("WAV file has no data chunk");

  return MonoSamples16(*data);
}

void TFMXWhisper::FileRunWorker(std::vector<float> samples) {
  tRunThreadOf = this;
  try {
    TRun run(this);
    TStatePtr state(whisper_init_state(FContext.get()));
    if (state) {
      RecogniseChunk(run, state.get(), samples);
    } else {
      OutputDebugLine("TFMXWhisper: failed to create a whisper state");
    }
    RaiseFinish(run, state.get());
  } catch (const std::exception& e) {
    OutputDebugFormat("TFMXWhisper: file run failed: %s", e.what());
  }
  FFileRunning = false;  // last: the owner may join and free what this thread used
}

void TFMXWhisper::RaiseFinish(TRun& run, whisper_state* state) {
  if (FTearingDown) return;
  tFinishing = {this, state};
  try {
    if (OnFinish) OnFinish(this);
  } catch (const std::exception& e) {
    ReportHandlerFailure(run, e.what());
  } catch (...) {
    ReportHandlerFailure(run, "unknown exception");
  }
  tFinishing = {};
}

void TFMXWhisper::RecogniseChunk(TRun& run, whisper_state* state, const std::vector<float>& samples) {
  const int count = static_cast<int>(std::min<size_t>(samples.size(), INT_MAX));
  run.Lease = TComputeLease(FParams.n_threads, [this, &run] { return run.Stop || FTearingDown; });
  if (run.Lease.Count() == 0) return;  // stopped while waiting for threads
  FThreadsInUse = run.Lease.Count();
  // The result is not used: a failed or stopped recognition ends with whatever segments it has
  // (a pass stopped between two computation steps raises no segment).
  whisper_full_with_state(FContext.get(), state, ParamsFor(run), samples.data(), count);
  run.Lease = TComputeLease();
}

whisper_full_params TFMXWhisper::ParamsFor(TRun& run) const {
  whisper_full_params params = FParams;
  params.n_threads = run.Lease.Count();
  params.new_segment_callback_user_data = &run;
  params.progress_callback_user_data = &run;
  params.encoder_begin_callback_user_data = &run;
  params.abort_callback_user_data = &run;
  return params;
}

// ---- live run ----------------------------------------------------------------------------------

void TFMXWhisper::TranscribeBuffer(const std::vector<float>& audio) {
  if (!Active()) throw EWhisperError("The recogniser is not active");
  AppendPending(audio);
  {
    std::lock_guard<std::mutex> guard(FLoopLock);
    if (!audio.empty()) FSamplesArrived = true;
    StartLiveLoopIfStopped();
  }
  FLoopWake.notify_all();
}

// Caller holds FLoopLock.
void TFMXWhisper::StartLiveLoopIfStopped() {
  // Called while a deactivation waits (from an event it serves): the samples stay pending for
  // the loop that the next TranscribeBuffer after reactivation starts.
  if (FTearingDown) return;
  if (FRealtime) return;
  FRealtime = true;
  // A loop that was asked to stop but has not ended yet simply carries on: never two loops.
  if (FLiveRunning) return;
  if (FLiveThread.joinable()) FLiveThread.join();  // it has ended; the join is immediate
  FLiveRunning = true;
  try {
    FLiveThread = std::thread(&TFMXWhisper::LiveLoop, this);
  } catch (...) {
    FLiveRunning = false;
    FRealtime = false;
    throw;
  }
}

// Keeps at most LiveBacklogLimit seconds of the newest samples, and never less than the array
// just handed: the older ones could only be recognised ever later.
void TFMXWhisper::AppendPending(const std::vector<float>& audio) {
  std::lock_guard<std::mutex> guard(FRealtimeLock);
  FPending.insert(FPending.end(), audio.begin(), audio.end());
  FLiveSamplesHanded += static_cast<int64_t>(audio.size());
  const int32_t limitSeconds = FLiveBacklogLimit;
  if (limitSeconds <= 0) return;
  const size_t keep = std::max<size_t>(static_cast<size_t>(limitSeconds) * kRequiredSampleRate, audio.size());
  if (FPending.size() <= keep) return;
  const size_t skipped = FPending.size() - keep;
  FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(skipped));
  FLiveSamplesSkipped += static_cast<int64_t>(skipped);
  FLiveSamplesSkippedTotal += static_cast<int64_t>(skipped);
}

// Moves the pending samples into chunk; answers the chunk's LiveChunkStart.
int64_t TFMXWhisper::TakePending(std::vector<float>& chunk) {
  int64_t skipped = 0;
  int64_t firstSample = 0;
  {
    std::lock_guard<std::mutex> guard(FRealtimeLock);
    chunk.swap(FPending);
    firstSample = FLiveSamplesHanded - static_cast<int64_t>(chunk.size());
    std::swap(skipped, FLiveSamplesSkipped);
  }
  if (skipped > 0) {
    OutputDebugFormat("TFMXWhisper: live recognition fell behind; %.1f s of older audio skipped",
                      static_cast<double>(skipped) / kRequiredSampleRate);
  }
  return firstSample;
}

void TFMXWhisper::StopTranscribeBuffer() { FRealtime = false; }

bool TFMXWhisper::LiveLoopShouldContinue() {
  std::lock_guard<std::mutex> guard(FLoopLock);
  if (FRealtime && !FTearingDown) return true;
  FLiveRunning = false;
  return false;
}

void TFMXWhisper::LiveLoop() {
  tRunThreadOf = this;
  try {
    while (LiveLoopShouldContinue()) {
      std::vector<float> chunk;
      const int64_t firstSample = TakePending(chunk);
      // Each chunk is recognised on its own state: no context passes between chunks.
      if (!chunk.empty()) {
        RecogniseLiveChunk(chunk, firstSample);
        // A live session makes one run after another for hours: what a run freed is handed back
        // before the next, so its resident memory stays that of one run.
        ReturnFreedMemory();
      }
      WaitForLiveCycle();
    }
  } catch (const std::exception& e) {
    OutputDebugFormat("TFMXWhisper: live loop failed: %s", e.what());
    std::lock_guard<std::mutex> guard(FLoopLock);
    FRealtime = false;
    FLiveRunning = false;
  }
}

void TFMXWhisper::RecogniseLiveChunk(const std::vector<float>& chunk, int64_t firstSample) {
  TRun run(this);
  run.FirstSample = firstSample;
  TStatePtr state(whisper_init_state(FContext.get()));
  if (state) RecogniseChunk(run, state.get(), chunk);
}

// The loop's pause between cycles: 100 ms, cut short by samples that arrived (also during the
// run just ended) or by a teardown, so a chunk never waits for the poll.
void TFMXWhisper::WaitForLiveCycle() {
  std::unique_lock<std::mutex> lock(FLoopLock);
  FLoopWake.wait_for(lock, kLiveLoopPause, [this] { return FTearingDown || FSamplesArrived; });
  FSamplesArrived = false;
}

bool TFMXWhisper::DetectVoice(const std::vector<float>& /*audio*/) const { return true; }

// ---- callbacks from whisper.cpp: nothing may unwind through them -------------------------------

void TFMXWhisper::SegmentCallback(whisper_context*, whisper_state* state, int n_new, void* user_data) noexcept {
  auto& run = *static_cast<TRun*>(user_data);
  try {
    run.Owner->RaiseSegments(run, state, n_new);
  } catch (const std::exception& e) {
    run.Owner->ReportHandlerFailure(run, e.what());
  } catch (...) {
    run.Owner->ReportHandlerFailure(run, "unknown exception");
  }
}

void TFMXWhisper::ProgressCallback(whisper_context*, whisper_state*, int progress, void* user_data) noexcept {
  auto& run = *static_cast<TRun*>(user_data);
  try {
    run.Owner->RaiseProgress(run, progress);
  } catch (const std::exception& e) {
    run.Owner->ReportHandlerFailure(run, e.what());
  } catch (...) {
    run.Owner->ReportHandlerFailure(run, "unknown exception");
  }
}

bool TFMXWhisper::EncoderBeginCallback(whisper_context*, whisper_state*, void* user_data) noexcept {
  auto& run = *static_cast<TRun*>(user_data);
  try {
    return !run.Owner->AskAbort(run);  // true: go on
  } catch (const std::exception& e) {
    run.Owner->ReportHandlerFailure(run, e.what());
  } catch (...) {
    run.Owner->ReportHandlerFailure(run, "unknown exception");
  }
  return false;
}

bool TFMXWhisper::AbortCallback(void* user_data) noexcept {
  auto& run = *static_cast<TRun*>(user_data);
  try {
    return run.Owner->AskAbort(run);  // true: stop
  } catch (const std::exception& e) {
    run.Owner->ReportHandlerFailure(run, e.what());
  } catch (...) {
    run.Owner->ReportHandlerFailure(run, "unknown exception");
  }
  return true;
}

// Runs call() (which calls the handler) on the UI thread while this worker waits. The worker's
// compute threads are lent out meanwhile: the handler may translate. An event that was queued
// before a teardown began is dropped when the UI thread comes to it.
template <typename THandlerCall>
void TFMXWhisper::RaiseOnUiThread(TRun& run, const THandlerCall& call) {
  TComputeLeaseSuspension lend(run.Lease, [this, &run] { return run.Stop || FTearingDown; });
  RunOnUiThread([&] {
    if (run.Stop || FTearingDown) return;
    ++FHandlerDepth;
    try {
      call();
    } catch (...) {
      --FHandlerDepth;
      throw;
    }
    --FHandlerDepth;
  });
}

void TFMXWhisper::RaiseSegments(TRun& run, whisper_state* state, int n_new) {
  if (!OnSegment) return;
  const int n = whisper_full_n_segments_from_state(state);
  const std::string lang = OrEmpty(whisper_lang_str_full(whisper_full_lang_id_from_state(state)));
  for (int i = std::max(0, n - n_new); i < n; ++i) {
    if (run.Stop || FTearingDown) return;
    const TDateTime fromTime = SegmentTimeToDateTime(whisper_full_get_segment_t0_from_state(state, i));
    const TDateTime toTime = SegmentTimeToDateTime(whisper_full_get_segment_t1_from_state(state, i));
    const std::string text = OrEmpty(whisper_full_get_segment_text_from_state(state, i));
    RaiseOnUiThread(run, [&] {
      FLiveChunkStart = run.FirstSample;
      OnSegment(this, fromTime, toTime, lang, text);
    });
  }
}

void TFMXWhisper::RaiseProgress(TRun& run, int progress) {
  if (!OnProgress || run.Stop || FTearingDown) return;
  RaiseOnUiThread(run, [&] { OnProgress(this, progress); });
}

bool TFMXWhisper::AskAbort(TRun& run) {
  if (run.Stop || FTearingDown) return true;
  bool abort = false;
  if (OnAbort) OnAbort(this, abort);
  return abort;
}

void TFMXWhisper::ReportHandlerFailure(TRun& run, const char* what) {
  run.Stop = true;
  {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError = what;
  }
  OutputDebugFormat("TFMXWhisper: an event handler failed, the run stops: %s", what);
}

// ---- SRT export ------------------------------------------------------------------------------

void TFMXWhisper::SaveAsSrt(const std::string& AFile, TSegmentList& SegmentList) {
  if (tFinishing.Owner != this) {
    throw EWhisperError("SaveAsSrt: no transcription result is held; call it from OnFinish");
  }
  whisper_state* state = tFinishing.State;
  const int count = state != nullptr ? whisper_full_n_segments_from_state(state) : 0;
  TSegmentList segments;
  std::string srt = "\xEF\xBB\xBF";
  for (int i = 0; i < count; ++i) {
    auto segment = std::make_unique<TSegment>();
    segment->Fromtime = SegmentTimeToDateTime(whisper_full_get_segment_t0_from_state(state, i));
    segment->ToTime = SegmentTimeToDateTime(whisper_full_get_segment_t1_from_state(state, i));
    segment->Text = OrEmpty(whisper_full_get_segment_text_from_state(state, i));
    srt += std::to_string(i + 1) + "\r\n";
    srt += FormatSrtTime(segment->Fromtime) + " --> " + FormatSrtTime(segment->ToTime) + "\r\n";
    srt += segment->Text + "\r\n";
    srt += "\r\n";
    segments.push_back(std::move(segment));
  }
  WriteFileReplacing(AFile, srt);
  for (auto& segment : segments) SegmentList.push_back(std::move(segment));
}

}  // namespace lumenote
