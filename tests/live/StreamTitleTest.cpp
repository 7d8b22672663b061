/*
 * Checks that IcyStreamTitle takes the StreamTitle value whole, ending it only at a quote followed
 * by a semicolon, so inner and doubled quotes stay, runs an unclosed value to the end, and gives
 * nullopt when there is no title key. Also checks that TStreamTitle turns the Latin-1 byte into
 * UTF-8 and the CR LF into one space, reports a title only when it differs from the last one, cuts
 * long titles with an ellipsis, and forgets the last title on Reset.
 */
#include "app/live/StreamTitle.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

TEST(StreamTitle, TheTitleIsFoundWholeCleanedAndRepeatsDropped) {
  EXPECT_EQ(IcyStreamTitle("StreamTitle='Artist - Song';StreamUrl='http://x';"), "Artist - Song");
  EXPECT_EQ(IcyStreamTitle("StreamTitle='Rock 'n' Roll';"), "Rock 'n' Roll");
  EXPECT_EQ(IcyStreamTitle("StreamTitle='It''s';StreamUrl='';"), "It''s");
  EXPECT_EQ(IcyStreamTitle("StreamTitle='';"), "");
  EXPECT_EQ(IcyStreamTitle("StreamTitle='cut off"), "cut off");
  EXPECT_EQ(IcyStreamTitle("StreamUrl='http://x';"), std::nullopt);

  TStreamTitle title;
  EXPECT_EQ(title.Take("StreamTitle='Caf\xe9\r\nnext';"), "Caf\xc3\xa9 next");
  EXPECT_EQ(title.Take("StreamTitle='Caf\xc3\xa9 next';"), std::nullopt) << "the same title once cleaned";
  EXPECT_EQ(title.Take("StreamUrl='x';"), std::nullopt);
  EXPECT_EQ(title.Take("StreamTitle='';"), "") << "nothing on air any more";
  const std::optional<std::string> longTitle = title.Take("StreamTitle='" + std::string(1000, 'a') + "';");
  ASSERT_TRUE(longTitle);
  // The cut keeps kMaxChars - 1 letters, and the ellipsis takes the last place.
  EXPECT_EQ(*longTitle, std::string(TStreamTitle::kMaxChars - 1, 'a') + "\u2026");
  title.Reset();
  EXPECT_EQ(title.Take("StreamTitle='" + std::string(1000, 'a') + "';"), longTitle) << "a new station shows it again";
}

}  // namespace
}  // namespace lumenote
