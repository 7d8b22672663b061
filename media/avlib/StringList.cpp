/*
 * Implements TStringList over the vector FLines. It offers indexed access with range checks,
 * case-insensitive name=value lookup, joining and splitting CRLF text, and delimited parsing with
 * quoted items. The delimiter and strict mode must be set before SetDelimitedText, which uses them
 * to split the text.
 */
#include "media/avlib/StringList.h"

#include <strings.h>

namespace lumenote {

void TStringList::Delete(int index) {
  // at throws std::out_of_range for a bad index before erase can run with it.
  FLines.at(index);  // range check
  FLines.erase(FLines.begin() + index);
}

std::string TStringList::Names(int index) const {
  const std::string& line = FLines.at(index);
  // The name is the text before the first '='; a line without '=' has an empty name and an empty
  // value.
  const size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = FLines.at(index);
  const size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = FLines[i];
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Case-insensitive for ASCII, and the lengths must match: "Key=1" matches "key" but not "ke".
    if (equals == name.size() && strncasecmp(line.data(), name.data(), equals) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    // Each line gets "\r\n", the last one too; an empty list gives empty text.
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(const std::string& text) {
  FLines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      FLines.push_back(text.substr(start));
      return;
    }
    FLines.push_back(text.substr(start, end - start));
    start = end + 1;
    // "\r\n" counts as one break, "\n\r" as two: "a\r\n\r\nb" gives "a", "", "b". A trailing break
    // adds no empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

bool TStringList::IsSeparator(char c) const {
  // In non-strict mode any control character or space also ends an unquoted item.
  return c == FDelimiter || (!FStrictDelimiter && static_cast<unsigned char>(c) <= ' ');
}

void TStringList::SetDelimitedText(const std::string& text) {
  FLines.clear();
  const size_t size = text.size();
  size_t pos = 0;
  auto skipBlanks = [&] {
    // Strict mode keeps blanks as part of items. Non-strict, "a b,c" gives "a", "b", "c".
    if (FStrictDelimiter) return;
    while (pos < size && static_cast<unsigned char>(text[pos]) <= ' ' && text[pos] != FDelimiter)
      ++pos;
  };
  skipBlanks();
  while (pos < size) {
    std::string token;
    if (text[pos] == '"') {
      ++pos;
      while (pos < size) {
        if (text[pos] == '"') {
          // Inside quotes a doubled quote yields one quote, and the next single quote closes the
          // item.
          if (pos + 1 < size && text[pos + 1] == '"') {
            token += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        token += text[pos++];
      }
    } else {
      while (pos < size && !IsSeparator(text[pos])) token += text[pos++];
    }
    FLines.push_back(token);
    skipBlanks();
    if (pos < size && text[pos] == FDelimiter) {
      ++pos;
      // A trailing delimiter adds an empty last item, "a," gives "a", "". Two delimiters in a row
      // give an empty item between them.
      if (pos == size) FLines.emplace_back();
      skipBlanks();
    }
  }
}

}  // namespace lumenote
