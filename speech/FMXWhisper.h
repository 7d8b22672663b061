#pragma once
// TFMXWhisper: the speech recogniser over whisper.cpp. It holds every recognition parameter as a
// property, loads a ggml model on activation and runs recognitions of a whole WAV file
// (Transcribe) or of sample arrays fed live (TranscribeBuffer).
//
// Threads and shutdown:
// - Properties, activation, Transcribe, TranscribeBuffer and StopTranscribeBuffer belong to the
//   owner's thread (the UI thread in the application).
// - A file run has one worker thread, a live run one loop thread. OnSegment and OnProgress run on
//   the UI thread while the worker waits (platform/UiThread.h); OnAbort and OnFinish run on the
//   worker itself.
// - Deactivation and destruction stop any run (its abort callback answers "stop" at the
//   library's next check, no further events are raised, an event already queued for the UI
//   thread is dropped) and wait for its thread with ServeUiUntil, so a worker waiting for the UI
//   is still served. The library is built with a patch of ours (tools/whisper) that checks after
//   every computation step of a pass, so a stop never waits for a whole encoder pass; a stopped
//   chunk raises nothing and its state is released. A run cannot wait for itself: deactivating from inside the instance's own
//   OnAbort, OnFinish, OnSegment or OnProgress throws EWhisperError; destroying it there is a
//   programming error that ends the process with a message instead of hanging.
// - Compute threads come from the process-wide budget (platform/ComputeThreads.h): each
//   recognition leases up to Threads of them for as long as it computes, and lends them out
//   while it waits for OnSegment or OnProgress. ThreadsInUse tells how many it got.
// - Assign the event handlers while no run is going.
// - An exception thrown by a handler never unwinds through whisper.cpp: the callback catches it,
//   stops the run, writes it to the debug output and keeps it as LastError().
//
// - Live tuning (the voice gate, the loop guards, the encoder sized to the chunk, the live
//   language, the thread choice) may change while a live run goes: each chunk reads it when it
//   starts. With all of it at its default the live runs are exactly those of the parameter block.
//
// whisper.cpp is linked at build time, so binding cannot fail at run time; the library stays
// loaded for the life of the process.

#include "platform/ComputeThreads.h"
#include "platform/DateTime.h"
#include "speech/Segment.h"
#include "speech/VoiceGate.h"

#include <whisper.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {

class TFMXWhisper;
class TDataChunk;

// The sample array of 16-bit PCM data: per frame, the channels' samples summed, divided by 32678
// (the program's PCM divisor) and by the channel count, so stereo is averaged to mono.
std::vector<float> MonoSamples16(const TDataChunk& data);

using TWhisperProgressEvent = std::function<void(TFMXWhisper* Sender, int progress)>;
using TWhisperAbortEvent = std::function<void(TFMXWhisper* Sender, bool& abort)>;
using TWhisperSegmentEvent = std::function<void(TFMXWhisper* Sender, TDateTime fromTime, TDateTime toTime,
                                                const std::string& lang, const std::string& text)>;
using TWhisperNotifyEvent = std::function<void(TFMXWhisper* Sender)>;

// Failures of activation and of the runs, with their messages.
class EWhisperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFMXWhisper {
 public:
  TFMXWhisper();
  ~TFMXWhisper();
  TFMXWhisper(const TFMXWhisper&) = delete;
  TFMXWhisper& operator=(const TFMXWhisper&) = delete;

  // ---- properties: the setters only store; activation reads them ----
  int32_t Threads() const { return FThreads; }
  void SetThreads(int32_t value) { FThreads = value; }
  // The compute threads of the running or latest recognition; before the first one, what a
  // recognition would ask for: Threads, at least 1 and at most the machine's cores.
  int32_t ThreadsInUse() const;
  int32_t Processors() const { return FProcessors; }
  void SetProcessors(int32_t value) { FProcessors = value; }
  int32_t TimeOffsetMS() const { return FTimeOffsetMS; }
  void SetTimeOffsetMS(int32_t value) { FTimeOffsetMS = value; }
  int32_t SegmentIndexOffset() const { return FSegmentIndexOffset; }
  void SetSegmentIndexOffset(int32_t value) { FSegmentIndexOffset = value; }
  int32_t AudioDurationMS() const { return FAudioDurationMS; }
  void SetAudioDurationMS(int32_t value) { FAudioDurationMS = value; }
  int32_t MaxContextToken() const { return FMaxContextToken; }
  void SetMaxContextToken(int32_t value) { FMaxContextToken = value; }
  int32_t MaxSegmentLength() const { return FMaxSegmentLength; }
  void SetMaxSegmentLength(int32_t value) { FMaxSegmentLength = value; }
  bool SplitOnWord() const { return FSplitOnWord; }
  void SetSplitOnWord(bool value) { FSplitOnWord = value; }
  int32_t BestCandidates() const { return FBestCandidates; }
  void SetBestCandidates(int32_t value) { FBestCandidates = value; }
  int32_t BeamSize() const { return FBeamSize; }
  void SetBeamSize(int32_t value) { FBeamSize = value; }
  float WordTSProbTH() const { return FWordTSProbTH; }
  void SetWordTSProbTH(float value) { FWordTSProbTH = value; }
  float EntropyTH() const { return FEntropyTH; }
  void SetEntropyTH(float value) { FEntropyTH = value; }
  float LogProbTH() const { return FLogProbTH; }
  void SetLogProbTH(float value) { FLogProbTH = value; }
  bool Translate() const { return FTranslate; }
  void SetTranslate(bool value) { FTranslate = value; }
  bool Diarize() const { return FDiarize; }
  void SetDiarize(bool value) { FDiarize = value; }
  bool TinyDiarize() const { return FTinyDiarize; }
  void SetTinyDiarize(bool value) { FTinyDiarize = value; }
  bool NoFallback() const { return FNoFallback; }
  void SetNoFallback(bool value) { FNoFallback = value; }
  const std::string& Language() const { return FLanguage; }
  void SetLanguage(const std::string& value) { FLanguage = value; }
  const std::string& Prompt() const { return FPrompt; }
  void SetPrompt(const std::string& value) { FPrompt = value; }
  const std::string& Model() const { return FModel; }
  void SetModel(const std::string& value) { FModel = value; }
  const std::string& InputAudio() const { return FInputAudio; }
  void SetInputAudio(const std::string& value) { FInputAudio = value; }
  bool UseGPU() const { return FUseGPU; }
  void SetUseGPU(bool value) { FUseGPU = value; }
  bool FlashAttention() const { return FFlashAttention; }
  void SetFlashAttention(bool value) { FFlashAttention = value; }
  const std::string& OpenvinoEncodeDevice() const { return FOpenvinoEncodeDevice; }
  void SetOpenvinoEncodeDevice(const std::string& value) { FOpenvinoEncodeDevice = value; }
  int32_t AudioContext() const { return FAudioContext; }
  void SetAudioContext(int32_t value) { FAudioContext = value; }
  // Live runs: how many seconds of the newest pending audio are kept for the next chunk (0: no
  // limit). A recogniser slower than the stream would otherwise fall further behind with every
  // chunk, with ever longer chunks and ever later lines; older audio beyond the limit is skipped,
  // though never part of the newest handed array.
  int32_t LiveBacklogLimit() const { return FLiveBacklogLimit; }
  void SetLiveBacklogLimit(int32_t seconds) { FLiveBacklogLimit = seconds; }
  // Live runs: the samples skipped beyond LiveBacklogLimit since the instance was made. It grows
  // inside TranscribeBuffer, so its caller sees at once whether that array made the recogniser
  // skip older audio.
  int64_t LiveSamplesSkipped() const { return FLiveSamplesSkippedTotal.load(); }
  float Temperature() const { return FTemperature; }
  void SetTemperature(float value) { FTemperature = value; }
  float TemperatureInc() const { return FTemperatureInc; }
  void SetTemperatureInc(float value) { FTemperatureInc = value; }

  // ---- live tuning: read by every live chunk when it starts ----
  // The voice gate. VoiceModel is the detector's file, loaded at activation when set (a file that
  // cannot be loaded leaves the recogniser without a gate, and VoiceGateError says why). With
  // VoiceGate on and a detector loaded, only the stretches of speech of a chunk are recognised,
  // each on its own with its own place on the timeline (LiveChunkStart), and a chunk without
  // speech makes no recognition and no segment. VoiceThreshold is its sensitivity.
  const std::string& VoiceModel() const { return FVoiceModel; }
  void SetVoiceModel(const std::string& file) { FVoiceModel = file; }
  bool VoiceGateLoaded() const { return FVoiceGate != nullptr; }
  const std::string& VoiceGateError() const { return FVoiceGateError; }
  bool VoiceGate() const { return FUseVoiceGate; }
  void SetVoiceGate(bool on) { FUseVoiceGate = on; }
  float VoiceThreshold() const { return FVoiceThreshold; }
  void SetVoiceThreshold(float threshold) { FVoiceThreshold = threshold; }
  // A new stream starts: the detector forgets the last one (at the next chunk).
  void StartLiveStream() { FVoiceGateFresh = true; }
  // Guards against looping text: a segment repeating one phrase is cut to one copy
  // (CutRepeatedPhrases), a segment that whisper judges to hold no speech (its no-speech
  // probability above kNoSpeechThreshold) is dropped, non-speech tokens are suppressed, and
  // decoding stops at kGuardTokensPerSecond tokens per second of audio (for the whole run).
  static constexpr float kNoSpeechThreshold = 0.6f;
  static constexpr double kGuardTokensPerSecond = 10.0;
  bool LoopGuards() const { return FLoopGuards; }
  void SetLoopGuards(bool on) { FLoopGuards = on; }
  // The encoder sized to the chunk: whisper's audio context follows the recognised audio's
  // length (50 per second, a little margin) instead of the full 30 s window, but never below
  // kSizedAudioContextFloor (10 s), under which the decoder tends to repeat itself.
  static constexpr int kSizedAudioContextFloor = 500;
  static constexpr int kFullAudioContext = 1500;
  bool SizeEncoderToChunk() const { return FSizeEncoderToChunk; }
  void SetSizeEncoderToChunk(bool on) { FSizeEncoderToChunk = on; }
  // The audio context a live recognition of `samples` uses.
  int32_t LiveAudioContext(size_t samples) const;
  // The spoken language of live runs, a whisper code ("en"); empty: the Language property.
  std::string LiveLanguage() const;
  void SetLiveLanguage(const std::string& code);
  // A cap on decoding of live runs in tokens per second of audio (0: none; the loop guards'
  // cap applies when lower). For benchmarks that make a random model cost what a trained one does.
  double LiveTokensPerSecond() const { return FLiveTokensPerSecond; }
  void SetLiveTokensPerSecond(double rate) { FLiveTokensPerSecond = rate; }
  // Live runs take their thread count from a measurement (TThreadChoice over 1 to Threads)
  // instead of Threads.
  bool MeasureThreads() const { return FMeasureThreads; }
  void SetMeasureThreads(bool on) { FMeasureThreads = on; }
  // The live loop keeps compute threads for itself (platform/ComputeThreads' reservation), so
  // that a chunk never waits for a translation's threads; taken up or let go between chunks.
  // Off by default: recognising every chunk only helps when its lines need not wait for the
  // translations that the recognised text brings.
  bool KeepLiveThreads() const { return FKeepLiveThreads; }
  void SetKeepLiveThreads(bool on) { FKeepLiveThreads = on; }
  const TThreadChoice& ThreadChoice() const { return FThreadChoice; }

  // What the live runs did, since the instance was made.
  struct TLiveCounters {
    int64_t Chunks = 0;              // chunks taken from the pending samples
    int64_t ChunksWithoutSpeech = 0;  // gated chunks in which the gate found no speech
    int64_t Recognitions = 0;         // whisper runs made
    int64_t LanguageDetections = 0;   // of those, runs that had whisper detect the language
    int64_t SamplesRecognised = 0;    // samples handed to whisper
    int64_t SegmentsCut = 0;          // segments the loop guards cut or dropped
  };
  TLiveCounters LiveCounters() const;
  // How one live chunk went, for benchmarks (OnLiveChunkDone, on the live loop's thread).
  struct TLiveChunkReport {
    using Clock = std::chrono::steady_clock;
    int64_t FirstSample = 0;
    int64_t Samples = 0;
    int64_t SpeechSamples = 0;  // handed to whisper
    int Recognitions = 0;
    int Threads = 0;
    bool Contended = false;
    Clock::time_point Taken{};  // when the loop took the chunk
    std::vector<TSpeechStretch> Stretches;  // what was recognised, within the chunk
    Clock::duration Gate{}, Waiting{}, Prepare{}, Encoder{}, Decoder{}, Total{};
  };
  // Read on the live loop's thread without a lock: set it before the first TranscribeBuffer.
  std::function<void(const TLiveChunkReport&)> OnLiveChunkDone;

  // Loads (true) or releases (false) the model. Unchanged values do nothing; a failed activation
  // throws EWhisperError and leaves the instance inactive.
  bool Active() const { return FContext != nullptr; }
  void SetActive(bool value);

  // The parameter block every run uses, filled at activation.
  const whisper_full_params& FullParams() const { return FParams; }

  // ---- events ----
  TWhisperProgressEvent OnProgress;
  TWhisperAbortEvent OnAbort;
  TWhisperSegmentEvent OnSegment;
  TWhisperNotifyEvent OnFinish;

  // ---- runs ----
  // Starts a file run of InputAudio (16 kHz, 16-bit, mono or stereo WAV) and returns at once.
  // Format errors are thrown here, before any thread starts.
  void Transcribe();
  // Appends samples (16 kHz mono floats) to the pending samples and makes sure a live loop runs;
  // a loop waiting for samples takes them at once.
  void TranscribeBuffer(const std::vector<float>& audio);
  // Asks the live loop to stop after its current cycle; pending samples are kept.
  void StopTranscribeBuffer();
  // Voice detection is not analysed: every input counts as voice.
  bool DetectVoice(const std::vector<float>& audio) const;
  // Only inside OnFinish of a file run: writes its segments to AFile as SRT (UTF-8 with BOM,
  // CR LF) and appends one TSegment per segment to SegmentList. Elsewhere it throws.
  void SaveAsSrt(const std::string& AFile, TSegmentList& SegmentList);

  // Only inside OnSegment of a live run: how many samples TranscribeBuffer had been handed
  // (since the instance was made) before the first sample of the chunk the segment comes from.
  // The loop recognises whatever is pending at once, so one chunk may hold several handed
  // arrays; the segment's times count from this sample. 0 in a file run.
  int64_t LiveChunkStart() const { return FLiveChunkStart; }

  // True while a file run or a live loop thread is going.
  bool Running() const { return FFileRunning || FLiveRunning; }
  // The last failure of an event handler during a run (empty when none).
  std::string LastError() const;

 private:
  struct ContextFree {
    void operator()(whisper_context* context) const { whisper_free(context); }
  };
  struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
  };
  using TStatePtr = std::unique_ptr<whisper_state, StateFree>;
  struct TRun;

  void Activate();
  void FillParams();
  void StopRunsAndWait();
  bool OnOwnRunThread() const;
  bool InOwnHandler() const { return FHandlerDepth > 0; }
  template <typename THandlerCall>
  void RaiseOnUiThread(TRun& run, const THandlerCall& call);

  std::vector<float> ReadInputAudio() const;
  void AppendPending(const std::vector<float>& audio);
  int64_t TakePending(std::vector<float>& chunk);
  void WaitForLiveCycle();
  void StartLiveLoopIfStopped();
  void FileRunWorker(std::vector<float> samples);
  void LiveLoop();
  void RecogniseLiveChunk(const std::vector<float>& chunk, int64_t firstSample);
  std::vector<TSpeechStretch> LiveStretches(const std::vector<float>& chunk, TLiveChunkReport& report);
  void RecognisePiece(const float* samples, size_t count, int64_t firstSample, TLiveChunkReport& report);
  void LoadVoiceGate();
  bool LiveLoopShouldContinue();
  void RecogniseChunk(TRun& run, whisper_state* state, const float* samples, size_t count);
  whisper_full_params ParamsFor(TRun& run) const;
  void TuneLiveParams(TRun& run, whisper_full_params& params) const;
  std::string GuardedText(TRun& run, whisper_state* state, int segment);
  void RaiseFinish(TRun& run, whisper_state* state);
  void ReportHandlerFailure(TRun& run, const char* what);

  static void SegmentCallback(whisper_context* ctx, whisper_state* state, int n_new, void* user_data) noexcept;
  static void ProgressCallback(whisper_context* ctx, whisper_state* state, int progress, void* user_data) noexcept;
  static bool EncoderBeginCallback(whisper_context* ctx, whisper_state* state, void* user_data) noexcept;
  static bool AbortCallback(void* user_data) noexcept;
  static void LogitsCallback(whisper_context* ctx, whisper_state* state, const whisper_token_data* tokens,
                             int n_tokens, float* logits, void* user_data) noexcept;
  void RaiseSegments(TRun& run, whisper_state* state, int n_new);
  void RaiseProgress(TRun& run, int progress);
  bool AskAbort(TRun& run);

  // Properties (owner's thread).
  int32_t FThreads = 4;
  int32_t FProcessors = 1;
  int32_t FTimeOffsetMS = 0;
  int32_t FSegmentIndexOffset = 0;
  int32_t FAudioDurationMS = 0;
  int32_t FMaxContextToken = -1;
  int32_t FMaxSegmentLength = 0;
  bool FSplitOnWord = false;
  int32_t FBestCandidates = 0;
  int32_t FBeamSize = 0;
  float FWordTSProbTH = 0.01f;
  float FEntropyTH = 2.4f;
  float FLogProbTH = -1.0f;
  bool FTranslate = false;
  bool FDiarize = false;
  bool FTinyDiarize = false;
  bool FNoFallback = false;
  std::string FLanguage = "auto";
  std::string FPrompt;
  std::string FModel;
  std::string FInputAudio;
  bool FUseGPU = false;
  bool FFlashAttention = false;
  std::string FOpenvinoEncodeDevice = "CPU";
  int32_t FAudioContext = 0;
  float FTemperature = 0.0f;
  float FTemperatureInc = 0.2f;
  std::atomic<int32_t> FLiveBacklogLimit{30};
  std::string FVoiceModel;

  // Live tuning (written on the owner's thread, read by the live loop).
  std::atomic<bool> FUseVoiceGate{false};
  std::atomic<float> FVoiceThreshold{0.5f};
  std::atomic<bool> FVoiceGateFresh{false};
  std::atomic<bool> FLoopGuards{false};
  std::atomic<bool> FSizeEncoderToChunk{false};
  std::atomic<double> FLiveTokensPerSecond{0};
  std::atomic<bool> FMeasureThreads{false};
  std::atomic<bool> FKeepLiveThreads{false};
  mutable std::mutex FTuningLock;
  std::string FLiveLanguage;  // guarded by FTuningLock
  TThreadChoice FThreadChoice{4};
  mutable std::mutex FCountersLock;
  TLiveCounters FLiveCounters;  // guarded by FCountersLock

  // Written at activation on the owner's thread while no run is going; read by the runs.
  std::unique_ptr<whisper_context, ContextFree> FContext;
  whisper_full_params FParams{};
  std::string FLanguageUtf8;  // FParams.language points here
  std::string FPromptUtf8;    // FParams.initial_prompt points here
  // The detector, loaded at activation (null without VoiceModel or when it failed); used by the
  // live loop thread only.
  std::unique_ptr<TVoiceGate> FVoiceGate;
  std::string FVoiceGateError;

  // Set while runs are being stopped for deactivation or destruction: aborts them, mutes events.
  std::atomic<bool> FTearingDown{false};
  // UI thread only: how many OnSegment/OnProgress calls of this instance are on its stack.
  std::atomic<int> FHandlerDepth{0};
  // The lease count of the running or latest recognition; 0 before the first.
  std::atomic<int32_t> FThreadsInUse{0};

  // File run. FFileThread is started and joined on the owner's thread; FFileRunning is true from
  // Transcribe until the worker has finished everything.
  std::thread FFileThread;
  std::atomic<bool> FFileRunning{false};

  // Live run. The realtime lock guards only the pending samples.
  std::mutex FRealtimeLock;
  std::vector<float> FPending;  // guarded by FRealtimeLock
  int64_t FLiveSamplesHanded = 0;  // guarded by FRealtimeLock: every sample TranscribeBuffer took
  int64_t FLiveSamplesSkipped = 0;  // guarded by FRealtimeLock: dropped beyond the backlog limit
  std::atomic<int64_t> FLiveSamplesSkippedTotal{0};  // written under FRealtimeLock, read anywhere
  int64_t FLiveChunkStart = 0;     // UI thread: LiveChunkStart of the segment being raised
  std::atomic<bool> FRealtime{false};
  // The loop lock orders a loop's decision to end against TranscribeBuffer's decision to start
  // one, so that one instance never has two loops. FLiveThread is started and joined under it.
  std::mutex FLoopLock;
  std::thread FLiveThread;
  std::atomic<bool> FLiveRunning{false};
  std::condition_variable FLoopWake;  // with FLoopLock: cuts the 100 ms sleep short
  bool FSamplesArrived = false;       // guarded by FLoopLock: wakes a loop waiting for samples

  mutable std::mutex FErrorLock;
  std::string FLastError;  // guarded by FErrorLock
};

}  // namespace lumenote
