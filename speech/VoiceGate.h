#pragma once
// TVoiceGate: whisper.cpp's own voice-activity detector (Silero) in front of the live
// recogniser. It tells which stretches of a live chunk hold speech, so that only those are
// recognised and a chunk of music or silence costs no recognition at all.
//
// The detector's network keeps its state from one chunk to the next (a live station is one
// stream cut into chunks); StartStream forgets it when another stream begins. Stretches are
// padded a little on both sides, and stretches closer than MergeGapMs are joined, so that one
// spoken sentence with a breath in it is recognised as one piece.
//
// Thread safety: none; one thread at a time (the recogniser's live loop thread).

#include <whisper.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumenote {

// Where the trained detector is kept for the program (tools/fetch-models.sh fetches it).
inline constexpr const char* kVoiceModelFile = "../Model/ggml-silero-v6.2.0.bin";

// A stretch of speech in a chunk: samples [First, End).
struct TSpeechStretch {
  int64_t First = 0;
  int64_t End = 0;
  int64_t Length() const { return End - First; }
  bool operator==(const TSpeechStretch&) const = default;
};

struct TVoiceGateParams {
  // Sensitivity: the speech probability from which a 32 ms window counts as speech. Lower finds
  // quieter speech and lets more music through.
  float Threshold = 0.5f;
  int PadMs = 250;         // added before and after each stretch, within the chunk
  int MinSpeechMs = 250;   // shorter stretches are dropped
  int MinSilenceMs = 300;  // a pause shorter than this does not end a stretch
  int MergeGapMs = 1000;   // stretches closer than this are joined
};

class TVoiceGate {
 public:
  // Loads the detector; throws EWhisperError naming the file when it cannot.
  explicit TVoiceGate(const std::string& modelFile);
  ~TVoiceGate();
  TVoiceGate(const TVoiceGate&) = delete;
  TVoiceGate& operator=(const TVoiceGate&) = delete;

  // The stretches of speech in chunk (16 kHz mono), in order, within [0, chunk.size()); none
  // for a chunk without speech. The detector's state carries on into the next call.
  std::vector<TSpeechStretch> SpeechIn(const std::vector<float>& chunk, const TVoiceGateParams& params);
  // Another stream begins: the detector forgets what it heard.
  void StartStream();
  // The speech probability of each 32 ms window of the last chunk.
  std::vector<float> Probabilities() const;

 private:
  struct ContextFree {
    void operator()(whisper_vad_context* context) const { whisper_vad_free(context); }
  };
  std::unique_ptr<whisper_vad_context, ContextFree> FContext;
};

// Stretches closer than gapSamples joined into one (in order, non-overlapping input).
std::vector<TSpeechStretch> JoinCloseStretches(std::vector<TSpeechStretch> stretches, int64_t gapSamples);

}  // namespace lumenote
