// The translation pass over a transcript: failures leave one line empty, a stop ends it between
// two lines, and the progress counts every line.
#include "memento/job/SegmentTranslation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace lumenote {
namespace {

TSegmentList Segments(const std::vector<std::string>& texts) {
  TSegmentList segments;
  for (const std::string& text : texts) {
    auto segment = std::make_unique<TSegment>();
    segment->Text = text;
    segment->Translation = "stale";
    segments.push_back(std::move(segment));
  }
  return segments;
}

struct TCase {
  const char* name;
  std::vector<std::string> texts;  // "fail" makes the translator throw
  int32_t stopAfter;               // request a stop once this many lines are done; -1: never
  std::vector<std::string> translations;
  int32_t done;
  int32_t failed;
  bool stopped;
  const char* failureText;  // empty: no failure
};

TEST(SegmentTranslation, FailuresStopsAndProgress) {
  const std::vector<TCase> cases = {
      {"all translated", {"a", "b", "c"}, -1, {"<a>", "<b>", "<c>"}, 3, 0, false, ""},
      {"one refusal in the middle", {"a", "fail", "c"}, -1, {"<a>", "", "<c>"}, 3, 1, false,
       "1 line of 3 could not be translated and is left without a translation (the transcript "
       "is kept): refused fail"},
      {"every line refused", {"fail", "fail"}, -1, {"", ""}, 2, 2, false,
       "2 lines of 2 could not be translated and are left without a translation (the transcript "
       "is kept): refused fail"},
      {"stopped after two lines", {"a", "b", "c", "d"}, 2, {"<a>", "<b>", "stale", "stale"}, 2, 0,
       true, ""},
      {"stopped before the first line", {"a"}, 0, {"stale"}, 0, 0, true, ""},
      {"no lines", {}, -1, {}, 0, 0, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSegmentList segments = Segments(c.texts);
    std::atomic<bool> stop{false};
    std::vector<std::pair<int32_t, int32_t>> progress;
    const TTranslationOutcome outcome = TranslateSegments(
        segments,
        [](const std::string& text) {
          if (text == "fail") throw std::runtime_error("refused " + text);
          return "<" + text + ">";
        },
        [&](int32_t done, int32_t total) {
          progress.emplace_back(done, total);
          if (done == c.stopAfter) stop = true;
        },
        stop);
    std::vector<std::string> translations;
    for (const auto& segment : segments) translations.push_back(segment->Translation);
    EXPECT_EQ(translations, c.translations);
    EXPECT_EQ(outcome.Done, c.done);
    EXPECT_EQ(outcome.Failed, c.failed);
    EXPECT_EQ(outcome.Stopped, c.stopped);
    EXPECT_EQ(TranslationFailureText(outcome), c.failureText);
    // 0 first, then one count per line handled, each of the whole list.
    const auto total = static_cast<int32_t>(c.texts.size());
    ASSERT_EQ(progress.size(), static_cast<size_t>(c.done + 1));
    for (int32_t i = 0; i <= c.done; ++i) EXPECT_EQ(progress[i], std::make_pair(i, total));
  }
  EXPECT_EQ(TranslationProgressText(12, 340), "Translating 12 of 340");
}

}  // namespace
}  // namespace lumenote
