#include "app/live/Captions.h"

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
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    samples[start + i] = static_cast<float>(value / kPcmDivisor);
  }
}

std::optional<std::vector<float>> TCaptionGatherer::AddBuffer(const void* AudioBuf, int32_t DataSize,
                                                              int32_t durationSeconds) {
  AppendPcm16(FSamples, AudioBuf, DataSize);
  const int64_t limit = static_cast<int64_t>(durationSeconds) * kLiveSampleRate;
  if (static_cast<int64_t>(FSamples.size()) <= limit) return std::nullopt;
  std::vector<float> chunk;
  chunk.swap(FSamples);
  return chunk;
}

void TCaptionGatherer::AppendSegment(const std::string& text) {
  FTranscribeText += ' ';
  FTranscribeText += text;
}

std::optional<std::string> TCaptionGatherer::TakeTextToTranslate(bool translate, int32_t threshold) {
  if (!translate) {
    FTranscribeText.clear();
    return std::nullopt;
  }
  if (CountWords(FTranscribeText) <= threshold) return std::nullopt;
  std::string text;
  text.swap(FTranscribeText);
  return text;
}

}  // namespace lumenote
