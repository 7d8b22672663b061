/*
 * Checks TStringList's name=value lookup, its text conversion and SetDelimitedList's splitting. A
 * name is the part before the first '=', matched without regard to case, and a line without '='
 * has no name. SetText accepts CR, LF or CRLF line ends, while Text writes CRLF after every line.
 * SetDelimitedList replaces the list's contents and records the delimiter and strictness.
 */
#include "media/avlib/AVHelpers.h"
#include "media/avlib/StringList.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenote {
namespace {

using Lines = std::vector<std::string>;

TEST(StringList, NamesAndValuesLookedUpCaseInsensitively) {
  TStringList list{"Threads=4", "novalue", "=bare", "a=b=c"};
  EXPECT_EQ(list.IndexOfName("threads"), 0);
  EXPECT_EQ(list.Values("THREADS"), "4");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(1), "");
  EXPECT_EQ(list.IndexOfName(""), 2);  // "=bare" has an empty name, "novalue" has none at all
  EXPECT_EQ(list.Names(3), "a");
  EXPECT_EQ(list.ValueFromIndex(3), "b=c");
  EXPECT_EQ(list.IndexOfName("missing"), -1);
}

TEST(StringList, TextRoundTripsWithCrLf) {
  TStringList list;
  list.SetText("one\r\ntwo\nthree\rfour\r\n");
  EXPECT_EQ(list.Lines(), (Lines{"one", "two", "three", "four"}));
  EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
  list.SetText("");
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Text(), "");
}

TEST(SetDelimitedList, StrictSpaceSplitting) {
  struct Case {
    const char* text;
    Lines expected;
  };
  // Doubled quotes inside a quoted item give one quote, an unclosed quote runs to the end, text
  // after a closing quote starts a new item, a quote inside an unquoted item stays, and a trailing
  // delimiter adds an empty item.
  const Case cases[] = {
      {"a b  c", {"a", "b", "", "c"}},
      {"-i \"my file.wav\" out", {"-i", "my file.wav", "out"}},
      {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
      {"\"unclosed to the end", {"unclosed to the end"}},
      {"\"glued\"tail next", {"glued", "tail", "next"}},
      {"a\"b c", {"a\"b", "c"}},
      {"last ", {"last", ""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Each list starts with "old", so every case also shows that the old lines are replaced; empty
    // text leaves no item at all.
    TStringList list{"old"};
    SetDelimitedList(' ', c.text, list, true);
    EXPECT_EQ(list.Lines(), c.expected) << c.text;
    EXPECT_TRUE(list.StrictDelimiter());
    EXPECT_EQ(list.Delimiter(), ' ');
  }
}

TEST(SetDelimitedList, NonStrictAlsoSplitsAtBlanks) {
  TStringList list;
  // Without strictness the blank inside "a b" splits it as well, yet the quoted "d e" stays whole.
  SetDelimitedList(',', "a b,c,\"d e\"", list, false);
  EXPECT_EQ(list.Lines(), (Lines{"a", "b", "c", "d e"}));
}

}  // namespace
}  // namespace lumenote
