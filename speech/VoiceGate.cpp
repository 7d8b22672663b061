/*
 * Wraps whisper.cpp's voice-activity detector. The constructor loads the model and clears its
 * state. Each SpeechIn call feeds one chunk without a reset, builds segments from the resulting
 * probabilities with the caller's parameters, turns them into sample ranges inside the chunk and
 * joins those that lie close. Probabilities copies out the per-window values of the last
 * detection.
 */
#include "speech/VoiceGate.h"

#include "speech/FMXWhisper.h"

#include <algorithm>
#include <climits>
#include <filesystem>

namespace lumenote {
namespace {

// 16,000 samples per second over 100 centiseconds; e.g. a segment start of 12.5 maps to sample
// 2000.
constexpr int64_t kSamplesPerCentisecond = 160;  // 16 kHz

// Frees the detector's segments on every exit, including the throws below.
struct SegmentsFree {
  void operator()(whisper_vad_segments* segments) const { whisper_vad_free_segments(segments); }
};

}  // namespace

TVoiceGate::TVoiceGate(const std::string& modelFile) {
  std::error_code ignored;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  if (!std::filesystem::is_regular_file(modelFile, ignored))
    throw EWhisperError("No voice detector model at " + modelFile);
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;  // a small network: one thread, beside the recogniser's own
  params.use_gpu = false;
  FContext.reset(whisper_vad_init_from_file_with_params(modelFile.c_str(), params));
  if (!FContext) throw EWhisperError("Cannot load the voice detector model " + modelFile);
  // A new context's network state is not cleared by the library: start from silence.
  StartStream();
}

TVoiceGate::~TVoiceGate() = default;

void TVoiceGate::StartStream() { whisper_vad_reset_state(FContext.get()); }

std::vector<float> TVoiceGate::Probabilities() const {
  const float* probs = whisper_vad_probs(FContext.get());
  return std::vector<float>(probs, probs + whisper_vad_n_probs(FContext.get()));
}

std::vector<TSpeechStretch> TVoiceGate::SpeechIn(const std::vector<float>& chunk, const TVoiceGateParams& params) {
  if (chunk.empty()) return {};
  // The detector takes an int count, so samples past INT_MAX are not analysed, and stretches are
  // clamped to this count.
  const int count = static_cast<int>(std::min<size_t>(chunk.size(), INT_MAX));
  // Without the reset of whisper_vad_detect_speech: the stream goes on from the last chunk.
  if (!whisper_vad_detect_speech_no_reset(FContext.get(), chunk.data(), count))
    throw EWhisperError("The voice detector failed");
  whisper_vad_params vad = whisper_vad_default_params();
  vad.threshold = params.Threshold;
  vad.min_speech_duration_ms = params.MinSpeechMs;
  vad.min_silence_duration_ms = params.MinSilenceMs;
  vad.speech_pad_ms = params.PadMs;
  std::unique_ptr<whisper_vad_segments, SegmentsFree> segments(whisper_vad_segments_from_probs(FContext.get(), vad));
  if (!segments) throw EWhisperError("The voice detector failed");
  std::vector<TSpeechStretch> stretches;
  const int n = whisper_vad_segments_n_segments(segments.get());
  for (int i = 0; i < n; ++i) {
    // The detector's times are centiseconds from the chunk's start.
    const auto first = static_cast<int64_t>(whisper_vad_segments_get_segment_t0(segments.get(), i) * kSamplesPerCentisecond);
    const auto end = static_cast<int64_t>(whisper_vad_segments_get_segment_t1(segments.get(), i) * kSamplesPerCentisecond);
    // Padding can push a bound outside the chunk, so both ends are clamped, and a stretch that
    // clamps to nothing is dropped.
    TSpeechStretch stretch{std::clamp<int64_t>(first, 0, count), std::clamp<int64_t>(end, 0, count)};
    if (stretch.Length() > 0) stretches.push_back(stretch);
  }
  // At 16 kHz a millisecond is 16 samples, so the default MergeGapMs of 1000 joins gaps under
  // 16,000 samples.
  return JoinCloseStretches(std::move(stretches), static_cast<int64_t>(params.MergeGapMs) * 16);
}

std::vector<TSpeechStretch> JoinCloseStretches(std::vector<TSpeechStretch> stretches, int64_t gapSamples) {
  std::vector<TSpeechStretch> joined;
  for (const auto& stretch : stretches) {
    // The gap runs from the last joined end; e.g. [0, 8000) then [20000, 30000) with gapSamples
    // 16000 gives 12000 < 16000, so they become [0, 30000). std::max keeps the old end when a
    // stretch lies inside the previous one.
    if (!joined.empty() && stretch.First - joined.back().End < gapSamples) {
      joined.back().End = std::max(joined.back().End, stretch.End);
    } else {
      joined.push_back(stretch);
    }
  }
  return joined;
}

}  // namespace lumenote
