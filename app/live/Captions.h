#pragma once
// The caption logic of the live pipeline on its own: turning the converter's PCM buffers into
// recogniser chunks, placing segments on the station's timeline, and gathering recognised
// segments until there are enough words to translate. No components, no threads: the session
// drives it on the UI thread.

#include "platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote {

// The live audio's rate: the converter delivers 16 kHz mono signed 16-bit PCM.
inline constexpr int32_t kLiveSampleRate = 16000;
// The program's PCM divisor (not 32768): full-scale samples map slightly outside -1..1.
inline constexpr double kPcmDivisor = 32678.0;

// The number of maximal runs of characters other than TAB, LF, CR and space. Punctuation and
// non-Latin letters belong to words, so unspaced Chinese or Japanese text is one word.
int32_t CountWords(std::string_view text);

// Appends DataSize / 2 (rounded toward zero) little-endian 16-bit samples of AudioBuf to
// samples, each divided by kPcmDivisor in double precision; an odd last byte is ignored.
void AppendPcm16(std::vector<float>& samples, const void* AudioBuf, int32_t DataSize);

// Text gathered for a translation and the span of its segments on the station's timeline.
struct TGatheredText {
  std::string Text;
  TDateTime From = 0;  // the first segment's start
  TDateTime To = 0;    // the last segment's end
};

class TCaptionGatherer {
 public:
  // Appends a converter buffer. Once the samples are strictly more than durationSeconds x 16000,
  // returns them all as one chunk for the recogniser and starts anew. The caller hands every
  // chunk to the recogniser: their samples count as handed.
  std::optional<std::vector<float>> AddBuffer(const void* AudioBuf, int32_t DataSize,
                                              int32_t durationSeconds);

  // A station starts: its timeline counts from the next buffer's first sample (samples of the
  // previous station still gathered come before it).
  void StartStation();
  // Where offset (days) into a chunk lies on the station's timeline, in days. chunkStart counts
  // the samples handed in chunks before the chunk's first one (TFMXWhisper::LiveChunkStart).
  // Audio from before the station's start is placed at its start.
  TDateTime StationTime(int64_t chunkStart, TDateTime offset) const;

  // Appends a segment's text to the gathered text, preceded by one space; from and to are the
  // segment's bounds on the station's timeline.
  void AppendSegment(const std::string& text, TDateTime from, TDateTime to);
  // Called after AppendSegment. translate off: the gathered text is emptied, nothing returned.
  // translate on: when the gathered text holds strictly more than threshold words it is
  // returned for translation with its span and emptied; otherwise it is kept for the next segment.
  std::optional<TGatheredText> TakeTextToTranslate(bool translate, int32_t threshold);

  const std::vector<float>& Samples() const { return FSamples; }
  const std::string& Text() const { return FGathered.Text; }

 private:
  std::vector<float> FSamples;
  int64_t FSamplesHanded = 0;  // in chunks, since the gatherer was made
  int64_t FStationStart = 0;   // the station's first sample in that count
  TGatheredText FGathered;     // FTranscribeText and the span of its segments
};

}  // namespace lumenote
