// Playback control: Position and seeks, Loop with OnPlaybackFinished, frame steps on video and
// on audio.
#include "media/player/AVPlayer.h"
#include "tests/media/player/PlayerFixtures.h"

#include <gtest/gtest.h>

#include <mutex>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::PlayerMedia;

TEST(PlayerPlaybackTest, PositionGrowsAndSeeksLandNearTheTarget) {
  TAVPlayer player;
  player.OpenMovie(PlayerMedia().Video.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 0.3; }, 5s));
  player.SetPosition(2.5);
  // Position reads the target until playback goes on from there; a second seek before that
  // would be ignored.
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 2.6; }, 5s));
  EXPECT_LT(player.Position(), 3.2);
  player.SetPosition(0.5);  // backwards
  ASSERT_TRUE(test::WaitFor([&] { const double p = player.Position(); return p > 0.3 && p < 1.2; }, 5s));
  // At the end the position comes to rest near the duration, never past it.
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() >= player.Duration() - 0.5; }, 8s));
  test::ServeFor(500ms);
  EXPECT_LE(player.Position(), player.Duration());
}

TEST(PlayerPlaybackTest, LoopRaisesOnPlaybackFinishedAndStartsAgain) {
  TAVPlayer player;
  player.SetLoop(true);
  int finished = 0;
  double positionAtFinish = 0;
  player.OnPlaybackFinished = [&](TObject* sender) {
    EXPECT_EQ(sender, &player);
    ++finished;
    positionAtFinish = player.Position();
  };
  player.OpenMovie(PlayerMedia().Wav.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return finished == 1; }, 8s));
  EXPECT_GT(positionAtFinish, 1.7) << "the end was heard before the loop starts again";
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() < 0.5; }, 3s)) << "back to the start";
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 0.8; }, 3s)) << "and playing on";
  EXPECT_TRUE(player.Playing());
}

TEST(PlayerPlaybackTest, StepForwardOnVideoShowsExactlyOnePictureAndPausesAgain) {
  TAVPlayer player;
  player.SetDisableAudio(true);
  std::vector<double> shown;
  player.OnVideoDisplay = [&](TObject*, AVFrame* frame) {
    ASSERT_NE(frame, nullptr);
    shown.push_back(player.Position());
  };
  player.OpenMovie(PlayerMedia().Video.string(), true, true);  // opens paused on its first picture
  ASSERT_TRUE(test::WaitFor([&] { return shown.size() == 1 && player.Paused(); }, 5s));
  test::ServeFor(300ms);
  EXPECT_EQ(shown.size(), 1u);
  player.StepForward();
  ASSERT_TRUE(test::WaitFor([&] { return shown.size() == 2 && player.Paused(); }, 5s));
  test::ServeFor(300ms);
  EXPECT_EQ(shown.size(), 2u) << "one picture per step";
  EXPECT_TRUE(player.Paused());
  player.Play();
  ASSERT_TRUE(test::WaitFor([&] { return shown.size() > 5; }, 5s));
}

// Play while a step is under way (a seek while paused steps to show the target) plays on: the
// step must not pause again when it ends.
TEST(PlayerPlaybackTest, PlayDuringAStepPlaysOn) {
  TAVPlayer player;
  player.OpenMovie(PlayerMedia().Video.string(), true, true);
  ASSERT_TRUE(test::WaitFor([&] { return player.Paused(); }, 5s));
  test::ServeFor(300ms);
  player.StepForward();
  player.Play();
  test::ServeFor(500ms);
  EXPECT_FALSE(player.Paused());
  const double playing = player.Position();
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > playing + 0.3; }, 5s));
}

TEST(PlayerPlaybackTest, StepForwardOnAudioPlaysOneFrameAndPausesAgain) {
  TAVPlayer player;
  std::mutex lock;
  int bytes = 0;
  player.OnAudioBuffer = [&](TObject*, const void*, int32_t size) {
    std::lock_guard guard(lock);
    bytes += size;
  };
  player.OpenMovie(PlayerMedia().Mp3.string(), true, true);
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard guard(lock);
    return bytes > 0 && player.Paused();
  }, 5s));
  test::ServeFor(300ms);
  const int oneStep = [&] { std::lock_guard guard(lock); return bytes; }();
  EXPECT_LE(oneStep, 1152 * 4) << "at most one MP3 frame of 1152 samples";
  player.StepForward();
  ASSERT_TRUE(test::WaitFor([&] { std::lock_guard guard(lock); return bytes > oneStep; }, 5s));
  test::ServeFor(300ms);
  EXPECT_TRUE(player.Paused());
  std::lock_guard guard(lock);
  EXPECT_LE(bytes, 2 * 1152 * 4);
}

}  // namespace
}  // namespace lumenote
