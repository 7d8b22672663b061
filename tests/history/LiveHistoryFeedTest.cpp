/*
 * Checks how a live feed turns station starts, transcript lines and translations into a history.
 * Each transcript line spans from the end of the line before it, or from the station start, up to
 * its own time. A translation is held until the next line or the next station change, and is then
 * recorded after that line with the span of the lines it covers.
 */
#include "history/LiveHistoryFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenote {
namespace {

// TDateTime counts in days, so a span in seconds is divided by kSecondsPerDay to get the matching
// fraction of a day.
TDateTime Seconds(double s) { return s / kSecondsPerDay; }
const TDateTime kStart = 46000.5;

// A line as "text from-to" in whole seconds on the station's timeline.
std::vector<std::string> Lines(const TTranscriptHistory& history) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < history.Count(); ++i) {
    const THistoryLine& line = history.Line(i);
    // Times are turned back into seconds and rounded to the nearest whole second by adding 0.5
    // before truncating, so 11.5 s prints as 12.
    lines.push_back(std::string(line.kind == THistoryKind::hkTranslation ? "T:" : "") + line.text + " " +
                    std::to_string(static_cast<int>(line.from * kSecondsPerDay + 0.5)) + "-" +
                    std::to_string(static_cast<int>(line.to * kSecondsPerDay + 0.5)) + " " +
                    history.Station(i));
  }
  return lines;
}

TEST(LiveHistoryFeed, ATranslationSpansTheLinesSinceThePreviousOneUpToTheLineThatFollowsIt) {
  THistoryModel model;
  TLiveHistoryFeed feed(model);
  feed.StartStation("One", kStart);
  feed.Transcript("a", kStart + Seconds(2), false);  // made while translation was off
  feed.Transcript("b", kStart + Seconds(4), true);
  feed.Translation("B+C", kStart + Seconds(6));       // handed out before the line that completed it
  feed.Transcript("c", kStart + Seconds(6), true);
  feed.Transcript("d", kStart + Seconds(9), true);
  feed.Translation("D+E", kStart + Seconds(12));
  feed.SegmentTimes(Seconds(10), Seconds(0.5), Seconds(1.5));  // exact times, when the caller has them
  // The chunk starts 10 s in, so e runs from 10 + 0.5 = 10.5, which rounds to 11, up to 10 + 1.5 =
  // 11.5, which rounds to 12. D+E spans from the start of d at 6 to the end of e at 12.
  feed.Transcript("e", kStart + Seconds(12), true);
  EXPECT_EQ(Lines(model.History()), (std::vector<std::string>{
                                        "a 0-2 One", "b 2-4 One", "c 4-6 One", "T:B+C 2-6 One",
                                        "d 6-9 One", "e 11-12 One", "T:D+E 6-12 One"}));
}

TEST(LiveHistoryFeed, AHeldTranslationKeepsItsLinesWhenTheStationChanges) {
  THistoryModel model;
  TLiveHistoryFeed feed(model);
  feed.Translation("nothing to span", kStart);  // before any line: dropped
  feed.StartStation("One", kStart);
  feed.Transcript("a", kStart + Seconds(3), true);
  feed.Translation("A", kStart + Seconds(4));
  // Station Two resets the timeline: b, 2 s after Two started at 5, lies at 0-2. The held A is
  // recorded under One, before b.
  feed.StartStation("Two", kStart + Seconds(5));
  feed.Transcript("b", kStart + Seconds(7), true);
  feed.Translation("B", kStart + Seconds(8));
  // B keeps the span of b, 0-2. B again is recorded after c and spans from where b ended up to the
  // end of c, 2-5.
  feed.Translation("B again", kStart + Seconds(9));
  feed.Transcript("c", kStart + Seconds(10), true);
  EXPECT_EQ(Lines(model.History()), (std::vector<std::string>{
                                        "a 0-3 One", "T:A 0-3 One", "b 0-2 Two", "T:B 0-2 Two",
                                        "c 2-5 Two", "T:B again 2-5 Two"}));
}

}  // namespace
}  // namespace lumenote
