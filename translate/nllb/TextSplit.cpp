/*
 * Splits text into trimmed sentences and copies strings into fixed C buffers without cutting a
 * UTF-8 character. SplitSentences scans byte by byte and calls flush at each sentence end. The
 * punctuation stays with the sentence it closes.
 */
#include "translate/nllb/TextSplit.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumenote::nllb {

namespace {

// Only ASCII white space counts, so multibyte spaces neither trim nor end a sentence.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The byte length of a CJK sentence end at `at` (。！？ and the halfwidth ｡), or 0.
size_t CjkStopLength(const std::string& text, size_t at) {
  // Each stop is three bytes long, and compare matches it only when all three bytes are present at
  // `at`.
  static const std::array<const char*, 5> kStops = {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "\xEF\xBD\xA1",
                                                   "\xEF\xBC\x8E"};
  for (const char* stop : kStops)
    if (text.compare(at, 3, stop) == 0) return 3;
  return 0;
}

}  // namespace

std::vector<std::string> SplitSentences(const std::string& text) {
  std::vector<std::string> sentences;
  size_t start = 0;
  // flush moves start to `end`, so text after a dropped empty piece begins the next sentence.
  auto flush = [&](size_t end) {
    auto sentence = Trim(text.substr(start, end - start));
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
    start = end;
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // A period inside "3.5" does not split, but "3.5 m. Next" gives "3.5 m." and "Next".
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || IsBlank(text[i + 1]))) {
      flush(i + 1);
      ++i;
    } else if (const size_t cjk = CjkStopLength(text, i); cjk > 0) {
      i += cjk;
      flush(i);
    } else {
      ++i;
    }
  }
  // Whatever follows the last stop becomes the final sentence, so text without any stop yields one
  // sentence.
  flush(text.size());
  return sentences;
}

void CopyWholeCharacters(const std::string& text, char* out, int size) {
  if (out == nullptr || size < 1) return;
  // One byte is kept back for the NUL.
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  // A continuation byte at the cut means the character before it would lose its tail.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace lumenote::nllb
