#pragma once
// An ordered list of text lines, used for the media components' input, output, option and
// command lists.
//
// An entry "name=value" has as name the text before the first "=" and as value the text after
// it; an entry without "=" has an empty name and value. Names are looked up case-insensitively.
// The list's text is its lines, each followed by CR LF. Delimited text splits on one delimiter
// character with double-quoted tokens (see SetDelimitedText).

#include <string>
#include <vector>

namespace lumenote {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : FLines(lines) {}

  int Count() const { return static_cast<int>(FLines.size()); }
  bool Empty() const { return FLines.empty(); }
  const std::string& operator[](int index) const { return FLines.at(index); }
  const std::string& Strings(int index) const { return FLines.at(index); }
  void SetStrings(int index, const std::string& line) { FLines.at(index) = line; }
  const std::vector<std::string>& Lines() const { return FLines; }

  void Add(const std::string& line) { FLines.push_back(line); }
  void Delete(int index);
  void Clear() { FLines.clear(); }
  // Copies the lines of source (the delimiter settings stay).
  void Assign(const TStringList& source) { FLines = source.FLines; }

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // Index of the first entry whose name equals name case-insensitively, or -1.
  int IndexOfName(const std::string& name) const;
  // The value of the named entry, or "" when there is none.
  std::string Values(const std::string& name) const;

  // Lines each followed by CR LF.
  std::string Text() const;
  // Splits text into lines at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& text);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char delimiter) { FDelimiter = delimiter; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool strict) { FStrictDelimiter = strict; }
  // Replaces the lines by the tokens of text. A token that begins with a double quote runs to
  // the matching closing quote ("" inside stands for one quote; quotes removed; without a closing
  // quote it runs to the end). Any other token runs to the next delimiter. After a token exactly
  // one delimiter is skipped; a delimiter at the very end adds one empty token; text glued to a
  // closing quote starts a token of its own. Without strict mode every character up to a space
  // also separates tokens and blanks before a token are skipped.
  void SetDelimitedText(const std::string& text);

  bool operator==(const TStringList& other) const { return FLines == other.FLines; }

 private:
  bool IsSeparator(char c) const;

  std::vector<std::string> FLines;
  char FDelimiter = ',';
  bool FStrictDelimiter = false;
};

}  // namespace lumenote
