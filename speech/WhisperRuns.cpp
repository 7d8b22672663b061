// TFMXWhisper: file runs, the live loop, the library's callbacks and the SRT export.
#include "platform/ComputeThreads.h"
#include "platform/FileWrite.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/LoopGuard.h"
#include "speech/WaveReader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace lumenote {

// One recognition (a file run, or one chunk of a live run). The library's callbacks receive it as
// their user data; Stop makes the next abort check answer "stop".
struct TFMXWhisper::TRun {
  explicit TRun(TFMXWhisper* owner) : Owner(owner) {}
  TFMXWhisper* Owner;
  std::atomic<bool> Stop{false};
  int64_t FirstSample = 0;  // live runs: the chunk's LiveChunkStart
  TComputeLease Lease;  // held (worker thread) while the library computes
  int Threads = 0;      // the lease's count, kept after the lease went
  // Live runs only: the tuning of this run, and its times (worker thread).
  bool Live = false;
  size_t Samples = 0;
  bool Guarded = false;
  bool Contended = false;
  bool DetectsLanguage = false;
  std::string Language;  // params.language points here when the live language is set
  using Clock = std::chrono::steady_clock;
  Clock::time_point Start{}, EncoderBegin{}, FirstLogits{}, End{};
  Clock::duration OnUiThread{};  // spent waiting for OnSegment and OnProgress
  Clock::duration WaitedForThreads{};  // between Start and End: resuming the lease after a handler
  int64_t SegmentsCut = 0;
  int TokenCap = 0;  // tokens a decoding of the run may take (0: no cap)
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
      RecogniseChunk(run, state.get(), samples.data(), samples.size());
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

void TFMXWhisper::RecogniseChunk(TRun& run, whisper_state* state, const float* samples, size_t size) {
  const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
  int wanted = FParams.n_threads;
  if (run.Live && FMeasureThreads) {
    run.Contended = ComputeThreadsLeased() > 0;  // a translation computes beside this run
    wanted = FThreadChoice.Choose(run.Contended, std::max(1, FThreads));
  }
  run.Lease = TComputeLease(wanted, [this, &run] { return run.Stop || FTearingDown; });
  if (run.Lease.Count() == 0) return;  // stopped while waiting for threads
  FThreadsInUse = run.Threads = run.Lease.Count();
  run.Start = TRun::Clock::now();
  const auto waitedBefore = ComputeWaitOfThisThread();
  // The result is not used: a failed or stopped recognition ends with whatever segments it has
  // (a pass stopped between two computation steps raises no segment).
  whisper_full_with_state(FContext.get(), state, ParamsFor(run), samples, count);
  run.End = TRun::Clock::now();
  run.WaitedForThreads = ComputeWaitOfThisThread() - waitedBefore;
  if (run.Live && FMeasureThreads && !run.Stop && !FTearingDown && count > 0) {
    const double compute =
        std::chrono::duration<double>(run.End - run.Start - run.OnUiThread - run.WaitedForThreads).count();
    FThreadChoice.Record(run.Lease.Count(), run.Contended, compute * kRequiredSampleRate / count);
  }
  run.Lease = TComputeLease();
}

whisper_full_params TFMXWhisper::ParamsFor(TRun& run) const {
  whisper_full_params params = FParams;
  params.n_threads = run.Lease.Count();
  params.new_segment_callback_user_data = &run;
  params.progress_callback_user_data = &run;
  params.encoder_begin_callback_user_data = &run;
  params.abort_callback_user_data = &run;
  if (run.Live) TuneLiveParams(run, params);
  return params;
}

// The live tuning on top of the parameter block; at its defaults it changes nothing.
void TFMXWhisper::TuneLiveParams(TRun& run, whisper_full_params& params) const {
  run.Language = LiveLanguage();
  if (!run.Language.empty()) params.language = run.Language.c_str();
  run.DetectsLanguage = params.detect_language || params.language == nullptr || params.language[0] == '\0' ||
                        std::strcmp(params.language, "auto") == 0;
  if (FSizeEncoderToChunk) params.audio_ctx = LiveAudioContext(run.Samples);
  double tokensPerSecond = FLiveTokensPerSecond;
  if (FLoopGuards) {
    tokensPerSecond = tokensPerSecond > 0 ? std::min(tokensPerSecond, kGuardTokensPerSecond) : kGuardTokensPerSecond;
    params.suppress_nst = true;
    params.no_speech_thold = kNoSpeechThreshold;
    run.Guarded = true;
  }
  if (tokensPerSecond > 0) {
    // For the window, not per segment (whisper's max_tokens): past the cap the line is closed
    // (LogitsCallback).
    const double seconds = static_cast<double>(run.Samples) / kRequiredSampleRate;
    run.TokenCap = std::max(1, static_cast<int>(std::ceil(tokensPerSecond * seconds)));
  }
  if (OnLiveChunkDone || run.TokenCap > 0) {
    params.logits_filter_callback = &TFMXWhisper::LogitsCallback;
    params.logits_filter_callback_user_data = &run;
  }
}

int32_t TFMXWhisper::LiveAudioContext(size_t samples) const {
  if (!FSizeEncoderToChunk) return FParams.audio_ctx;
  // 50 encoder frames per second of audio, and a little margin for the last words.
  const auto frames = static_cast<int32_t>((samples + 319) / 320) + 32;
  return std::clamp(frames, kSizedAudioContextFloor, kFullAudioContext);
}

std::string TFMXWhisper::LiveLanguage() const {
  std::lock_guard<std::mutex> guard(FTuningLock);
  return FLiveLanguage;
}

void TFMXWhisper::SetLiveLanguage(const std::string& code) {
  std::lock_guard<std::mutex> guard(FTuningLock);
  FLiveLanguage = code;
}

TFMXWhisper::TLiveCounters TFMXWhisper::LiveCounters() const {
  std::lock_guard<std::mutex> guard(FCountersLock);
  return FLiveCounters;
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
  // Recognition keeps up with the station only if it never waits for a translation's threads.
  // No lease is held between two chunks, so the reservation may come and go there.
  std::optional<TComputeReservation> reservation;
  try {
    while (LiveLoopShouldContinue()) {
      if (FKeepLiveThreads && !reservation) reservation.emplace();
      if (!FKeepLiveThreads && reservation) reservation.reset();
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
  TLiveChunkReport report;
  report.Taken = TLiveChunkReport::Clock::now();
  report.FirstSample = firstSample;
  report.Samples = static_cast<int64_t>(chunk.size());
  const std::vector<TSpeechStretch> stretches = LiveStretches(chunk, report);
  report.Stretches = stretches;
  {
    std::lock_guard<std::mutex> guard(FCountersLock);
    ++FLiveCounters.Chunks;
    if (stretches.empty()) ++FLiveCounters.ChunksWithoutSpeech;
  }
  for (const TSpeechStretch& stretch : stretches) {
    if (FTearingDown) break;
    // Each stretch keeps its place: its segments count from its own first sample.
    RecognisePiece(chunk.data() + stretch.First, static_cast<size_t>(stretch.Length()), firstSample + stretch.First,
                   report);
  }
  report.Total = TLiveChunkReport::Clock::now() - report.Taken;
  if (!OnLiveChunkDone || FTearingDown) return;
  try {
    OnLiveChunkDone(report);
  } catch (const std::exception& e) {
    OutputDebugFormat("TFMXWhisper: OnLiveChunkDone failed: %s", e.what());
  }
}

// The stretches of the chunk to recognise: the whole chunk without the gate, the stretches of
// speech with it (none for music or silence). A failing detector lets the chunk through whole.
std::vector<TSpeechStretch> TFMXWhisper::LiveStretches(const std::vector<float>& chunk, TLiveChunkReport& report) {
  const std::vector<TSpeechStretch> whole{{0, static_cast<int64_t>(chunk.size())}};
  if (!FUseVoiceGate || !FVoiceGate) return whole;
  if (FVoiceGateFresh.exchange(false)) FVoiceGate->StartStream();
  try {
    const auto waitedBefore = ComputeWaitOfThisThread();
    const TComputeLease lease(1, [this] { return FTearingDown.load(); });
    report.Waiting += ComputeWaitOfThisThread() - waitedBefore;
    if (lease.Count() == 0) return {};  // torn down while waiting
    const auto start = TLiveChunkReport::Clock::now();
    TVoiceGateParams params;
    params.Threshold = FVoiceThreshold;
    auto stretches = FVoiceGate->SpeechIn(chunk, params);
    report.Gate = TLiveChunkReport::Clock::now() - start;
    return stretches;
  } catch (const std::exception& e) {
    OutputDebugFormat("TFMXWhisper: the voice gate failed, the chunk is recognised whole: %s", e.what());
    return whole;
  }
}

void TFMXWhisper::RecognisePiece(const float* samples, size_t count, int64_t firstSample, TLiveChunkReport& report) {
  TRun run(this);
  run.Live = true;
  run.FirstSample = firstSample;
  run.Samples = count;
  TStatePtr state(whisper_init_state(FContext.get()));
  if (!state) return;
  const auto waitedBefore = ComputeWaitOfThisThread();
  RecogniseChunk(run, state.get(), samples, count);
  report.Waiting += ComputeWaitOfThisThread() - waitedBefore;
  if (run.Start == TRun::Clock::time_point{}) return;  // stopped before it computed
  {
    std::lock_guard<std::mutex> guard(FCountersLock);
    ++FLiveCounters.Recognitions;
    if (run.DetectsLanguage) ++FLiveCounters.LanguageDetections;
    FLiveCounters.SamplesRecognised += static_cast<int64_t>(count);
    FLiveCounters.SegmentsCut += run.SegmentsCut;
  }
  ++report.Recognitions;
  report.SpeechSamples += static_cast<int64_t>(count);
  report.Threads = run.Threads;
  report.Contended = run.Contended;
  const auto encoderBegin = run.EncoderBegin != TRun::Clock::time_point{} ? run.EncoderBegin : run.End;
  const auto firstLogits = run.FirstLogits != TRun::Clock::time_point{} ? run.FirstLogits : run.End;
  report.Prepare += encoderBegin - run.Start;
  report.Encoder += firstLogits - encoderBegin;
  report.Decoder += run.End - firstLogits - run.OnUiThread - run.WaitedForThreads;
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
  if (run.EncoderBegin == TRun::Clock::time_point{}) run.EncoderBegin = TRun::Clock::now();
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

// Only installed for live runs that report their times or cap their tokens: the first call marks
// the encoder's end. Past the cap the line is closed as a trained model closes a chunk's last one:
// a timestamp at the audio's end (whisper then takes the whole window as done), then the end of
// text.
void TFMXWhisper::LogitsCallback(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens,
                                 int n_tokens, float* logits, void* user_data) noexcept {
  auto& run = *static_cast<TRun*>(user_data);
  if (run.FirstLogits == TRun::Clock::time_point{}) run.FirstLogits = TRun::Clock::now();
  // Counted per decoding (each decoder and each fallback has its own tokens).
  if (run.TokenCap <= 0 || n_tokens < run.TokenCap) return;
  const int vocabulary = whisper_n_vocab(ctx);
  const int frames = std::clamp(static_cast<int>((run.Samples + 319) / 320), 1, kFullAudioContext);
  const bool closed = n_tokens > 0 && tokens[n_tokens - 1].id >= whisper_token_beg(ctx);
  const whisper_token only = closed ? whisper_token_eot(ctx) : whisper_token_beg(ctx) + frames;
  for (int token = 0; token < vocabulary; ++token)
    if (token != only) logits[token] = -INFINITY;
}

// Runs call() (which calls the handler) on the UI thread while this worker waits. The worker's
// compute threads are lent out meanwhile: the handler may translate. An event that was queued
// before a teardown began is dropped when the UI thread comes to it.
template <typename THandlerCall>
void TFMXWhisper::RaiseOnUiThread(TRun& run, const THandlerCall& call) {
  const auto start = TRun::Clock::now();
  TComputeLeaseSuspension lend(run.Lease, [this, &run] { return run.Stop || FTearingDown; });
  struct TAddTime {
    TRun& Run;
    TRun::Clock::time_point Start;
    ~TAddTime() { Run.OnUiThread += TRun::Clock::now() - Start; }
  } addTime{run, start};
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
    const std::string text = run.Guarded ? GuardedText(run, state, i)
                                         : OrEmpty(whisper_full_get_segment_text_from_state(state, i));
    if (run.Guarded && Trimmed(text).empty()) continue;
    RaiseOnUiThread(run, [&] {
      FLiveChunkStart = run.FirstSample;
      OnSegment(this, fromTime, toTime, lang, text);
    });
  }
}

// A segment's text under the loop guards: empty when whisper judges it no speech, one copy of a
// phrase it repeats.
std::string TFMXWhisper::GuardedText(TRun& run, whisper_state* state, int segment) {
  if (whisper_full_get_segment_no_speech_prob_from_state(state, segment) > kNoSpeechThreshold) {
    ++run.SegmentsCut;
    return {};
  }
  const std::string text = OrEmpty(whisper_full_get_segment_text_from_state(state, segment));
  std::string cut = CutRepeatedPhrases(text);
  if (cut != text) ++run.SegmentsCut;
  return cut;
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
