// The status line's messages: one per cause, the newest shown, an older one shown again when the
// newer goes, news that expires, and an action that may clear its own message.
#include "app/live/StatusLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenote {
namespace {

std::string Shown(const TStatusLine& line) { return line.Current() ? line.Current()->Text : std::string("(empty)"); }

TEST(StatusLine, OneMessagePerCauseTheNewestShownAndTheOlderBackWhenItGoes) {
  TStatusLine line;
  int changes = 0;
  line.OnChanged = [&] { ++changes; };
  EXPECT_TRUE(line.Empty());
  EXPECT_EQ(line.Current(), nullptr);

  line.Post(scTranslation, "Translation failed: a");
  line.Post(scRecording, "Recording of X failed: b");
  EXPECT_EQ(Shown(line), "Recording of X failed: b");
  // Posting again for a cause replaces its message and makes it the newest.
  line.Post(scTranslation, "Translation failed: c");
  ASSERT_EQ(line.Messages().size(), 2u);
  EXPECT_EQ(Shown(line), "Translation failed: c");
  EXPECT_EQ(line.Find(scRecording)->Text, "Recording of X failed: b");
  EXPECT_EQ(line.Find(scStation), nullptr);

  line.Clear(scTranslation);
  EXPECT_EQ(Shown(line), "Recording of X failed: b") << "the older message shows again";
  const int before = changes;
  line.Clear(scTranslation);
  line.Clear({scStation, scCaptions});
  EXPECT_EQ(changes, before) << "clearing what is not there changes nothing";
  line.Clear({scStation, scRecording});
  EXPECT_TRUE(line.Empty());
  EXPECT_EQ(changes, 5);
}

TEST(StatusLine, NewsGoesByItselfAtItsTimeOthersStay) {
  TStatusLine line;
  const auto now = TStatusLine::Clock::now();
  line.Post(scStation, "Radio stopped: the stream ended");
  line.PostNews(scRecording, "Recording of Radio saved", std::chrono::seconds(10));
  EXPECT_EQ(Shown(line), "Recording of Radio saved");
  line.Tick(now + std::chrono::seconds(5));
  EXPECT_EQ(Shown(line), "Recording of Radio saved");
  line.Tick(now + std::chrono::seconds(11));
  EXPECT_EQ(Shown(line), "Radio stopped: the stream ended");
  line.Tick(now + std::chrono::hours(24));
  EXPECT_EQ(Shown(line), "Radio stopped: the stream ended") << "a message that is not news waits for its cause";
}

TEST(StatusLine, TheActionOfTheShownMessageRunsAndMayClearItsOwnMessage) {
  TStatusLine line;
  std::vector<std::string> ran;
  line.Post(scStation, "Radio stopped", TStatusAction{"Play again", [&] {
                                          ran.push_back("station");
                                          line.Clear(scStation);  // frees the action while it runs
                                          line.Post(scCaptions, "No captions: x");
                                        }});
  EXPECT_TRUE(line.Current()->Action.Present());
  line.RunAction();
  EXPECT_EQ(ran, std::vector<std::string>{"station"});
  EXPECT_EQ(Shown(line), "No captions: x");
  EXPECT_FALSE(line.Current()->Action.Present());
  line.RunAction();  // no action: nothing runs
  EXPECT_EQ(ran.size(), 1u);
}

}  // namespace
}  // namespace lumenote
