// The live station on loopback, and many open/close cycles that must leave no thread, file
// descriptor or memory behind (LeakSanitizer checks the memory at exit).
#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"
#include "tests/common/StationFixture.h"
#include "tests/common/TestSupport.h"
#include "tests/media/player/PlayerFixtures.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::PlayerMedia;

class PlayerStationTest : public test::TStationSuite {};

TEST_F(PlayerStationTest, PlaysBothMountsLiveWithTheCoverOnTheView) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.SetCoverImage(test::TestCover());
  int covers = 0;
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++covers; };
  for (const std::string& url : {station->Mp3Url(), station->AacUrl()}) {
    SCOPED_TRACE(url);
    bool started = false;
    player.OnStart = [&](TObject*) { started = true; };
    player.OpenMovie(url, false, false);
    ASSERT_TRUE(test::WaitFor([&] { return started; }, 15s));
    EXPECT_TRUE(player.Infinite());
    EXPECT_LT(player.Duration(), 0);
    EXPECT_EQ(player.AudioStreamCount(), 1);
    EXPECT_EQ(view.Bitmap().size(), QSize(64, 48));
    covers = 0;
    ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 1.0; }, 10s)) << "no upper limit";
    EXPECT_GT(covers, 3);
    player.CloseMovie();
    EXPECT_TRUE(view.Bitmap().isNull());
  }
}

TEST_F(PlayerStationTest, ManyOpenCloseCyclesLeaveNothingBehind) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.SetCoverImage(test::TestCover());
  // One warm-up cycle: the first open sets up FFmpeg's networking and SDL's device list.
  player.OpenMovie(PlayerMedia().Video.string(), false, true);
  player.CloseMovie();
  test::ServeFor(200ms);
  const int files = test::OpenFileCount();
  const int threads = test::ThreadCount();

  for (int i = 0; i < 200; ++i) {
    const auto& movie = i % 2 == 0 ? PlayerMedia().Mp3 : PlayerMedia().Video;
    player.OpenMovie(movie.string(), false, true);
    if (i % 20 == 0) test::ServeFor(100ms);  // now and then let it play a little
    player.CloseMovie();
  }
  bool started = false;
  player.OnStart = [&](TObject*) { started = true; };
  for (int i = 0; i < 10; ++i) {
    started = false;
    player.OpenMovie(station->Mp3Url(), false, false);
    if (i % 2 == 0) {
      ASSERT_TRUE(test::WaitFor([&] { return started; }, 15s));
    }
    player.CloseMovie();  // odd rounds close while the open is still under way
  }
  // The last open replaced by another before it finished.
  player.OpenMovie(station->AacUrl(), false, false);
  player.OpenMovie(PlayerMedia().Mp3.string(), false, true);
  player.CloseMovie();
  test::ServeFor(300ms);
  EXPECT_EQ(test::OpenFileCount(), files);
  EXPECT_EQ(test::ThreadCount(), threads);
}

}  // namespace
}  // namespace lumenote
