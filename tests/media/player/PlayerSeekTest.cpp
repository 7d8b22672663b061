// Seeking a memento-like clip (a still picture with key frames 10 s apart): where a seek lands,
// in picture and in sound, what Position reads meanwhile, and the end of playback around seeks.
#include "media/player/AVPlayer.h"
#include "tests/media/player/PlayerFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::PlayerMedia;

constexpr int kRate = 44100;
// A seek lands within this of its target: about one picture at 25 fps, two AAC frames.
constexpr double kLandingTolerance = 0.05;

bool SameFrame(const std::vector<int16_t>& a, size_t ia, const std::vector<int16_t>& b, size_t ib) {
  // The player's and ffmpeg's decodes of the clip agree up to the 16-bit rounding.
  return std::abs(a[2 * ia] - b[2 * ib]) <= 4 && std::abs(a[2 * ia + 1] - b[2 * ib + 1]) <= 4;
}

// The time in reference (in seconds) where the sound in heard starts to follow it without a
// break up to its end; NaN when its last part is nowhere near target in reference.
double WhereTheSoundResumed(const std::vector<int16_t>& heard, const std::vector<int16_t>& reference,
                            double target) {
  constexpr size_t kProbe = 1024;
  const size_t frames = heard.size() / 2;
  const size_t refFrames = reference.size() / 2;
  if (frames < kProbe) return NAN;
  const size_t probe = frames - kProbe;
  const auto first = static_cast<size_t>(std::max(0.0, (target - 1) * kRate));
  const size_t last = std::min(refFrames - kProbe, static_cast<size_t>((target + 4) * kRate));
  for (size_t k = first; k < last; ++k) {
    size_t i = 0;
    while (i < kProbe && SameFrame(heard, probe + i, reference, k + i)) ++i;
    if (i < kProbe) continue;
    // heard[j] is reference[j + shift] from here back to where the new sound began.
    const auto shift = static_cast<int64_t>(k) - static_cast<int64_t>(probe);
    size_t start = probe;
    while (start > 0 && static_cast<int64_t>(start) - 1 + shift >= 0 &&
           SameFrame(heard, start - 1, reference, static_cast<size_t>(start - 1 + shift)))
      --start;
    return static_cast<double>(static_cast<int64_t>(start) + shift) / kRate;
  }
  return NAN;
}

// Plays the clip and records the sound and the pictures it hands out.
class PlayerSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player_.OnAudioBuffer = [this](TObject*, const void* data, int32_t size) {
      std::lock_guard guard(lock_);
      const auto* samples = static_cast<const int16_t*>(data);
      sound_.insert(sound_.end(), samples, samples + size / 2);
    };
    player_.OnVideoDisplay = [this](TObject*, AVFrame* frame) {
      const AVRational tb = player_.VideoStreamProperties().at(0)->Stream()->time_base;
      pictures_.push_back(frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb));
    };
    player_.OnPlaybackFinished = [this](TObject*) { ++finished_; };
  }

  size_t SoundSize() {
    std::lock_guard guard(lock_);
    return sound_.size();
  }
  std::vector<int16_t> SoundSince(size_t mark) {
    std::lock_guard guard(lock_);
    return std::vector<int16_t>(sound_.begin() + static_cast<ptrdiff_t>(mark), sound_.end());
  }

  // Seeks while playing and checks where picture and sound went on.
  void SeekAndCheck(double target, const std::vector<int16_t>& reference) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    const double before = player_.Position();
    const size_t soundMark = SoundSize();
    const size_t pictureMark = pictures_.size();
    const auto requested = std::chrono::steady_clock::now();
    player_.SetPosition(target);
    EXPECT_DOUBLE_EQ(player_.Position(), target) << "Position reads the target at once";
    ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > target + 0.3; }, 10s))
        << "playback goes on from the target; Position " << player_.Position();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
    EXPECT_LE(player_.Position(), target + elapsed + kLandingTolerance) << "not past the target";
    EXPECT_TRUE(player_.Playing());

    const double resumed = WhereTheSoundResumed(SoundSince(soundMark), reference, target);
    EXPECT_NEAR(resumed, target, kLandingTolerance) << "the sound";
    // The first picture from the new place (one from before the seek may still come first).
    double shown = NAN;
    for (size_t i = pictureMark; i < pictures_.size() && std::isnan(shown); ++i)
      if (std::fabs(pictures_[i] - before) > 0.3) shown = pictures_[i];
    EXPECT_NEAR(shown, target, kLandingTolerance) << "the picture";
  }

  std::mutex lock_;
  std::vector<int16_t> sound_;  // guarded by lock_: the audio callback appends
  std::vector<double> pictures_;  // presentation times of the pictures shown, UI thread
  int finished_ = 0;
  TAVPlayer player_;
};

TEST_F(PlayerSeekTest, SeeksLandOnTheirTargetInPictureAndSound) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Memento);
  player_.OpenMovie(PlayerMedia().Memento.string(), false, true);
  ASSERT_NEAR(player_.Duration(), 30.0, 0.1);
  ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > 1.0; }, 10s));
  // Between key frames, just before one, and twice into the last key-frame interval (the
  // second forward seek there has no key frame between it and its target).
  for (double target : {4.0, 9.0, 14.5, 24.5, 27.0}) SeekAndCheck(target, reference);
  SeekAndCheck(2.0, reference);  // and back
  EXPECT_EQ(finished_, 0);
}

TEST_F(PlayerSeekTest, ABackwardSeekInTheLastSecondNeitherFinishesNorLoops) {
  player_.SetLoop(true);
  player_.OpenMovie(PlayerMedia().Memento.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > 0.5; }, 10s));
  player_.SetPosition(28.8);
  ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > 29.5; }, 10s));
  // Paused, the decoders run on to the end of the file while nothing more is played.
  player_.Pause();
  test::ServeFor(400ms);
  ASSERT_EQ(finished_, 0);
  player_.SetPosition(15.0);
  player_.Play();
  ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > 15.8; }, 10s));
  EXPECT_EQ(finished_, 0);
  EXPECT_LT(player_.Position(), 17.0) << "no loop back to the start";
  // The end still finishes playback and loops, once.
  player_.SetPosition(29.0);
  ASSERT_TRUE(test::WaitFor([&] { return finished_ == 1; }, 10s));
  ASSERT_TRUE(test::WaitFor([&] { const double p = player_.Position(); return p > 0.2 && p < 2; }, 5s));
  EXPECT_EQ(finished_, 1);
}

TEST_F(PlayerSeekTest, PausedSeekShowsThePictureAtTheTargetAndReadsIt) {
  player_.OpenMovie(PlayerMedia().Memento.string(), true, true);
  ASSERT_TRUE(test::WaitFor([&] { return !pictures_.empty() && player_.Paused(); }, 10s));
  test::ServeFor(300ms);  // a picture on its way as the first step ended
  const size_t mark = pictures_.size();
  const size_t soundMark = SoundSize();
  player_.SetPosition(13.3);
  ASSERT_TRUE(test::WaitFor([&] { return pictures_.size() > mark && player_.Paused(); }, 10s));
  EXPECT_NEAR(pictures_[mark], 13.3, kLandingTolerance);
  test::ServeFor(300ms);
  EXPECT_TRUE(player_.Paused());
  EXPECT_NEAR(player_.Position(), 13.3, kLandingTolerance);
  // The step shows the picture at the target and plays the sound there, and no more, whichever
  // of the two took longer to reach the target.
  EXPECT_EQ(pictures_.size(), mark + 1) << "pictures shown after the seek";
  const size_t heard = SoundSize() - soundMark;
  EXPECT_GT(heard, 0u);
  EXPECT_LE(heard, static_cast<size_t>(2 * kRate * kLandingTolerance)) << "samples of sound after the seek";
  player_.Play();
  ASSERT_TRUE(test::WaitFor([&] { return player_.Position() > 13.6; }, 10s));
  EXPECT_LT(player_.Position(), 15.0);
}

}  // namespace
}  // namespace lumenote
