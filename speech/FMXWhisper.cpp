// TFMXWhisper: properties, activation and the parameter block. The runs are in WhisperRuns.cpp.
#include "speech/FMXWhisper.h"

#include "platform/ComputeThreads.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace lumenote {
namespace {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

TFMXWhisper::TFMXWhisper() = default;

TFMXWhisper::~TFMXWhisper() {
  // Waiting here would wait for the very call this destructor runs in, and leaving without
  // waiting would free what the run still uses: both are worse than stopping loudly.
  if (InOwnHandler() || OnOwnRunThread()) {
    OutputDebugLine("TFMXWhisper: a recogniser cannot be destroyed by its own run or event handler");
    std::fputs("TFMXWhisper: a recogniser cannot be destroyed by its own run or event handler\n", stderr);
    std::abort();
  }
  StopRunsAndWait();
  // The context goes with FContext, after every thread that used it has ended.
}

void TFMXWhisper::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Activate();
  } else {
    if (OnOwnRunThread()) throw EWhisperError("A recogniser cannot be deactivated by its own run");
    if (InOwnHandler()) throw EWhisperError("A recogniser cannot be deactivated by its own event handler");
    StopRunsAndWait();
    FVoiceGate.reset();
    FContext.reset();
  }
}

void TFMXWhisper::Activate() {
  // whisper.cpp is linked: there is nothing to bind, so binding cannot fail here.
  const std::string language = LowerCase(FLanguage);
  if (language != "auto" && whisper_lang_id(language.c_str()) == -1) {
    throw EWhisperError("unknown language " + language);
  }
  if (FDiarize && FTinyDiarize) throw EWhisperError("cannot use both diarize and tinydiarize");
  std::error_code ignored;
  // Any file but a folder: the model may also come through a pipe.
  const auto status = std::filesystem::status(FModel, ignored);
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
    throw EWhisperError("No model file specified");

  whisper_context_params contextParams = whisper_context_default_params();
  contextParams.use_gpu = FUseGPU;
  contextParams.flash_attn = FFlashAttention;
  std::unique_ptr<whisper_context, ContextFree> context(
      whisper_init_from_file_with_params(FModel.c_str(), contextParams));
  if (!context) throw EWhisperError("failed to initialize whisper context");
  // A library built without OpenVINO declines; that is not an error.
  whisper_ctx_init_openvino_encoder(context.get(), nullptr, FOpenvinoEncodeDevice.c_str(), nullptr);

  FLanguageUtf8 = language;
  FPromptUtf8 = FPrompt;
  FContext = std::move(context);
  FillParams();
  LoadVoiceGate();
}

// Without a detector the live runs go ungated; that is no failure of the activation.
void TFMXWhisper::LoadVoiceGate() {
  FVoiceGate.reset();
  FVoiceGateError.clear();
  if (FVoiceModel.empty()) return;
  try {
    FVoiceGate = std::make_unique<TVoiceGate>(FVoiceModel);
  } catch (const std::exception& e) {
    FVoiceGateError = e.what();
    OutputDebugFormat("TFMXWhisper: no voice gate: %s", e.what());
  }
}

void TFMXWhisper::FillParams() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.strategy = FBeamSize > 1 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
  p.print_realtime = false;
  p.print_progress = true;
  p.print_timestamps = true;
  p.print_special = false;
  p.translate = FTranslate;
  p.language = FLanguageUtf8.c_str();
  p.detect_language = false;
  p.n_threads = std::max(1, FThreads);  // ggml cannot compute with no thread
  if (FMaxContextToken >= 0) p.n_max_text_ctx = FMaxContextToken;
  p.offset_ms = FTimeOffsetMS;
  p.duration_ms = FAudioDurationMS;
  p.token_timestamps = FMaxSegmentLength > 0;
  p.thold_pt = FWordTSProbTH;
  p.audio_ctx = FAudioContext;
  p.max_len = FMaxSegmentLength == 0 ? 60 : FMaxSegmentLength;
  p.split_on_word = FSplitOnWord;
  p.debug_mode = false;
  p.tdrz_enable = FTinyDiarize;
  p.initial_prompt = FPromptUtf8.c_str();
  p.greedy.best_of =
      FBestCandidates != 0 ? FBestCandidates : whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of;
  p.beam_search.beam_size =
      FBeamSize != 0 ? FBeamSize : whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).beam_search.beam_size;
  p.temperature_inc = FNoFallback ? 0.0f : FTemperatureInc;
  p.temperature = FTemperature;
  p.entropy_thold = FEntropyTH;
  p.logprob_thold = FLogProbTH;
  p.no_timestamps = false;
  p.new_segment_callback = &TFMXWhisper::SegmentCallback;
  p.new_segment_callback_user_data = this;
  p.progress_callback = &TFMXWhisper::ProgressCallback;
  p.progress_callback_user_data = this;
  p.encoder_begin_callback = &TFMXWhisper::EncoderBeginCallback;
  p.encoder_begin_callback_user_data = this;
  p.abort_callback = &TFMXWhisper::AbortCallback;
  p.abort_callback_user_data = this;
  FParams = p;
}

void TFMXWhisper::StopRunsAndWait() {
  FTearingDown = true;
  {
    std::lock_guard<std::mutex> guard(FLoopLock);
    FRealtime = false;
  }
  FLoopWake.notify_all();
  // Workers may be waiting in RunOnUiThread: the UI thread keeps serving them while it waits.
  ServeUiUntil([this] { return !Running(); });
  if (FFileThread.joinable()) FFileThread.join();
  {
    std::lock_guard<std::mutex> guard(FLoopLock);
    if (FLiveThread.joinable()) FLiveThread.join();
    FRealtime = false;  // no loop runs now; the next TranscribeBuffer starts one
  }
  FTearingDown = false;
}

int32_t TFMXWhisper::ThreadsInUse() const {
  const int32_t inUse = FThreadsInUse;
  return inUse > 0 ? inUse : std::clamp(FThreads, 1, ComputeCores());
}

std::string TFMXWhisper::LastError() const {
  std::lock_guard<std::mutex> guard(FErrorLock);
  return FLastError;
}

}  // namespace lumenote
