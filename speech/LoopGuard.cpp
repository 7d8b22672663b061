#include "speech/LoopGuard.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace lumenote {
namespace {

constexpr size_t kLongestPhrase = 32;  // units

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Words with the blanks that follow them; the text's leading blanks go with the first.
std::vector<std::string_view> WordUnits(std::string_view text) {
  std::vector<std::string_view> units;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  while (i < text.size()) {
    while (i < text.size() && !IsSpace(text[i])) ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    units.push_back(text.substr(start, i - start));
    start = i;
  }
  return units;
}

// UTF-8 characters (a malformed byte is a character of its own).
std::vector<std::string_view> CharacterUnits(std::string_view text) {
  std::vector<std::string_view> units;
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80 && length < 4)
      ++length;
    units.push_back(text.substr(i, length));
    i += length;
  }
  return units;
}

// A unit as compared: without case, blanks and trailing punctuation.
std::string Key(std::string_view unit) {
  std::string key;
  for (char c : unit)
    if (!IsSpace(c)) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  while (!key.empty() && std::string_view(",.;:!?").find(key.back()) != std::string_view::npos) key.pop_back();
  return key;
}

// A letter or digit of ASCII: in a text cut by characters ("Woooow", "10000") it spells a word,
// where a run of one CJK character is a loop.
bool IsAsciiWordCharacter(std::string_view unit) {
  return unit.size() == 1 && std::isalnum(static_cast<unsigned char>(unit[0])) != 0;
}

// How many copies of units[at, at + period) follow one another from at.
size_t CopiesAt(const std::vector<std::string>& keys, size_t at, size_t period) {
  size_t copies = 1;
  while (at + (copies + 1) * period <= keys.size()) {
    const size_t next = at + copies * period;
    if (!std::equal(keys.begin() + at, keys.begin() + at + period, keys.begin() + next)) break;
    ++copies;
  }
  return copies;
}

}  // namespace

std::string CutRepeatedPhrases(const std::string& text) {
  const size_t blanks = std::count_if(text.begin(), text.end(), IsSpace);
  const bool spaced = blanks >= 2;
  const auto units = spaced ? WordUnits(text) : CharacterUnits(text);
  std::vector<std::string> keys;
  keys.reserve(units.size());
  for (auto unit : units) keys.push_back(spaced ? Key(unit) : std::string(unit));

  std::string out;
  bool cut = false;
  size_t at = 0;
  while (at < units.size()) {
    size_t kept = 1;
    size_t skipped = 1;
    for (size_t period = 1; period <= kLongestPhrase && at + 3 * period <= units.size(); ++period) {
      if (keys[at].empty()) break;  // a unit of punctuation only starts no phrase
      if (!spaced && IsAsciiWordCharacter(units[at])) break;
      const size_t copies = CopiesAt(keys, at, period);
      if (copies >= (period == 1 ? 4u : 3u)) {
        kept = period;
        skipped = copies * period;
        cut = true;
        break;
      }
    }
    for (size_t k = 0; k < kept; ++k) out += units[at + k];
    at += skipped;
  }
  if (!cut) return text;
  // The kept copy may have carried the blank before the cut text: the line ends without it.
  while (!out.empty() && IsSpace(out.back()) && !IsSpace(text.back())) out.pop_back();
  return out;
}

}  // namespace lumenote
