// Sentence splitting and cutting the output to whole UTF-8 characters.

#include <gtest/gtest.h>

#include "translate/nllb/TextSplit.h"

namespace lumenote::test {
namespace {

using nllb::CopyWholeCharacters;
using nllb::SplitSentences;
using Sentences = std::vector<std::string>;

// Text is split after '.', '!', '?' and the full-width 。！？ only when whitespace or the end of the
// text follows. "3.14" and "today.Not" therefore stay whole. A run of marks such as "..." or "?!"
// stays with its sentence. Surrounding blanks are dropped, and blank text gives no sentences.
TEST(NllbText, SplitsAtSentenceEndsFollowedBySpaceOrEnd) {
  const std::vector<std::pair<std::string, Sentences>> cases = {
      {"", {}},
      {"   ", {}},
      {"One sentence", {"One sentence"}},
      {"First one. Second one! Third one? Fourth", {"First one.", "Second one!", "Third one?", "Fourth"}},
      {"Pi is 3.14 today.Not split", {"Pi is 3.14 today.Not split"}},
      {"Wait... what?!  Yes.\nNext.", {"Wait...", "what?!", "Yes.", "Next."}},
      {"你好。我很好！真的？好", {"你好。", "我很好！", "真的？", "好"}},
      {"End. ", {"End."}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitSentences(text), expected) << text;
}

TEST(NllbText, CutsOnlyBetweenWholeCharacters) {
  // Byte offsets: a ends at 1, é at 3, 中 at 6, 😀 at 10 and z at 11.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z: 1+2+3+4+1 bytes
  // The size includes the terminator, so at most size - 1 bytes are copied and the cut falls back
  // to the last whole character. With size 3 two bytes fit, but é ends at byte 3, so only "a"
  // remains.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, ""},
      {2, "a"},
      {3, "a"},  // é needs 2 bytes
      {4, "a\xC3\xA9"},
      {6, "a\xC3\xA9"},
      {7, "a\xC3\xA9\xE4\xB8\xAD"},
      {10, "a\xC3\xA9\xE4\xB8\xAD"},
      {11, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {12, text},
      {100, text},
  };
  for (const auto& [size, expected] : cases) {
    // The four '#' after the given size reveal any write past it.
    std::string buffer(size + 4, '#');
    CopyWholeCharacters(text, buffer.data(), size);
    EXPECT_EQ(std::string(buffer.c_str()), expected) << "size " << size;
    EXPECT_EQ(buffer.substr(size), "####") << "wrote past the buffer of " << size;
  }
  char untouched = '#';
  // A size of 0 must write nothing, and a null buffer must be accepted without a crash.
  CopyWholeCharacters(text, &untouched, 0);
  EXPECT_EQ(untouched, '#');
  CopyWholeCharacters(text, nullptr, 10);
}

}  // namespace
}  // namespace lumenote::test
