/*
 * Counts words, decodes PCM16 buffers to floats, and batches samples into recogniser chunks while
 * counting the samples handed. It also maps chunk offsets onto the station's timeline and
 * accumulates segment text up to a translation threshold. FSamplesHanded and FStationStart share
 * one sample count, so StationTime subtracts them to measure from the station's start.
 */
#include "app/live/Captions.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumenote {
namespace {

bool IsWordSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

int32_t CountWords(std::string_view text) {
  int32_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool separator = IsWordSeparator(c);
    // A word starts at a non-separator that follows a separator or the start: " a  bc\n" counts 2.
    if (!separator && !inWord) ++words;
    inWord = !separator;
  }
  return words;
}

void AppendPcm16(std::vector<float>& samples, const void* AudioBuf, int32_t DataSize) {
  if (AudioBuf == nullptr || DataSize < 2) return;
  const auto* bytes = static_cast<const unsigned char*>(AudioBuf);
  const std::size_t count = static_cast<std::size_t>(DataSize) / 2;
  const std::size_t start = samples.size();
  samples.resize(start + count);
  for (std::size_t i = 0; i < count; ++i) {
    // The low byte comes first. The value is assembled unsigned, then read as signed, so bytes
    // 0x00 and 0x80 give -32768, which becomes about -1.0028.
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    samples[start + i] = static_cast<float>(value / kPcmDivisor);
  }
}

std::optional<std::vector<float>> TCaptionGatherer::AddBuffer(const void* AudioBuf, int32_t DataSize,
                                                              int32_t durationSeconds) {
  AppendPcm16(FSamples, AudioBuf, DataSize);
  const int64_t limit = static_cast<int64_t>(durationSeconds) * kLiveSampleRate;
  // With durationSeconds 5 the limit is 80000 samples: exactly 80000 are kept, 80001 are handed.
  if (static_cast<int64_t>(FSamples.size()) <= limit) return std::nullopt;
  std::vector<float> chunk;
  chunk.swap(FSamples);
  // The running total after this chunk is where the next chunk starts.
  FSamplesHanded += static_cast<int64_t>(chunk.size());
  return chunk;
}

void TCaptionGatherer::StartStation() {
  // Counts the samples still waiting in FSamples, so the station starts after them.
  FStationStart = FSamplesHanded + static_cast<int64_t>(FSamples.size());
}

TDateTime TCaptionGatherer::StationTime(int64_t chunkStart, TDateTime offset) const {
  const double chunkSeconds = static_cast<double>(chunkStart - FStationStart) / kLiveSampleRate;
  // A chunk starting 16000 samples after the station's start, with offset 0, gives one second in
  // days. Chunks from before the station are clamped to 0.
  return std::max(0.0, chunkSeconds / kSecondsPerDay + offset);
}

void TCaptionGatherer::AppendSegment(const std::string& text, TDateTime from, TDateTime to) {
  if (FGathered.Text.empty()) {
    FGathered.From = from;
    FGathered.To = to;
  } else {
    FGathered.From = std::min(FGathered.From, from);
    FGathered.To = std::max(FGathered.To, to);
  }
  // The space comes even before the first segment; CountWords ignores it.
  FGathered.Text += ' ';
  FGathered.Text += text;
}

std::optional<TGatheredText> TCaptionGatherer::TakeTextToTranslate(bool translate, int32_t threshold) {
  if (!translate) {
    FGathered = {};
    return std::nullopt;
  }
  if (CountWords(FGathered.Text) <= threshold) return std::nullopt;
  // Returns the gathered text and its span and leaves an empty one in a single step.
  return std::exchange(FGathered, {});
}

}  // namespace lumenote
