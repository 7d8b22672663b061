// The sound that reaches the device, captured by SDL's "disk" driver: the decoded audio itself,
// its start after an input held up early, volume, panning, silence while paused, and two players
// sharing the one mixer device.
#include "media/player/AVPlayer.h"
#include "media/player/SDLMixer.h"
#include "tests/common/TestSupport.h"
#include "tests/media/player/PlayerFixtures.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::PlayerMedia;

constexpr int kRate = 44100;

// Points the disk driver at a fresh file; it takes effect when the device next opens.
struct TCapture {
  test::TempDir dir;
  std::filesystem::path file = dir / "device.raw";
  std::string previous;
  TCapture() {
    EXPECT_EQ(MixerDeviceUsers(), 0) << "the device must open anew to write this capture";
    if (const char* value = getenv("SDL_DISKAUDIOFILE")) previous = value;
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
  ~TCapture() { setenv("SDL_DISKAUDIOFILE", previous.c_str(), 1); }
  std::vector<int16_t> Samples() const { return test::ReadSamples(file); }
  uintmax_t Bytes() const { return std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0; }
};

// Plays the first 1.5 s of movie to its end (EndTime) and returns what the device received.
std::vector<int16_t> PlayAndCapture(const std::filesystem::path& movie, double volume,
                                    TAVAudioChannel channel) {
  TCapture capture;
  {
    TAVPlayer player;
    player.SetVolume(volume);
    player.SetAudioChannel(channel);
    player.SetEndTime(1500000);
    bool finished = false;
    player.OnPlaybackFinished = [&](TObject*) { finished = true; };
    player.OpenMovie(movie.string(), false, true);
    EXPECT_NEAR(player.Duration(), 1.5, 0.01);
    EXPECT_TRUE(test::WaitFor([&] { return finished; }, 10s)) << "EndTime ends playback";
    test::ServeFor(600ms);  // what the device still buffers
  }
  EXPECT_EQ(MixerDeviceUsers(), 0);
  return capture.Samples();
}

TEST(PlayerAudioTest, TheDeviceReceivesTheDecodedSoundWithVolumeAndPanning) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Mp3);
  struct Case {
    const char* name;
    double volume;
    TAVAudioChannel channel;
    double leftGain, rightGain;
  };
  // Left/Right put the full level on one side; Stero plays both sides at 127/255; Volume mixes
  // at round(Volume x 128) of 128.
  const Case cases[] = {
      {"left, full volume", 1.0, Left, 1.0, 0.0},
      {"stereo, full volume", 1.0, Stero, 127.0 / 255, 127.0 / 255},
      {"right, half volume", 0.5, Right, 0.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capture = PlayAndCapture(PlayerMedia().Mp3, c.volume, c.channel);
    const int loud = c.leftGain > 0 ? 0 : 1;
    const int offset = test::FindOffset(capture, reference, loud);
    ASSERT_GE(offset, 0) << "no sound reached the device";
    // A quarter of a second: long enough to tell the signal, short enough that a busy machine
    // starving the device for a moment does not shift it.
    const int frames = kRate / 4;
    for (int ch = 0; ch < 2; ++ch) {
      const double gain = ch == 0 ? c.leftGain : c.rightGain;
      const auto match = test::Compare(capture, offset, reference, ch, frames);
      if (gain == 0) {
        EXPECT_LT(test::Rms(capture, ch, offset, frames), 1.0) << "channel " << ch << " silent";
      } else {
        EXPECT_GT(match.correlation, 0.999) << "channel " << ch;
        EXPECT_NEAR(match.gain, gain, 0.01) << "channel " << ch;
      }
    }
  }
}

// A named pipe that hands a file to its reader as far as it is allowed: the first held bytes at
// once, more with each Allow(), the rest after Release(). The writer never blocks for good: when
// the object goes it stops and closes its end, so a reader still waiting sees the end of the input.
class TStallingPipe {
 public:
  TStallingPipe(std::filesystem::path path, std::string bytes, size_t held)
      : FPath(std::move(path)), FBytes(std::move(bytes)), FAllowed(held) {
    if (mkfifo(FPath.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + FPath.string());
    FThread = std::thread([this] { Serve(); });
  }
  ~TStallingPipe() {
    FStop = true;
    FThread.join();
  }
  const std::filesystem::path& Path() const { return FPath; }
  void Allow(size_t bytes) { FAllowed = std::min(bytes, FBytes.size()); }
  void Release() { Allow(FBytes.size()); }

 private:
  void Serve() {
    int fd = -1;
    // Without O_NONBLOCK the open would wait for a reader that may never come.
    while (!FStop && (fd = open(FPath.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd < 0) return;
    size_t written = 0;
    while (!FStop && written < FBytes.size()) {
      const size_t allowed = FAllowed.load();
      if (written >= allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (!Write(fd, written, allowed)) break;
      written = allowed;
    }
    close(fd);
  }
  bool Write(int fd, size_t from, size_t to) {
    while (from < to && !FStop) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const ssize_t n = write(fd, FBytes.data() + from, to - from);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) from += static_cast<size_t>(n);
    }
    return from >= to;
  }

  std::filesystem::path FPath;
  std::string FBytes;
  std::atomic<size_t> FAllowed;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The output starts only once its sample queue has filled: an input that holds back after its
// first few packets must not leave those packets alone at the start, a gap of silence behind them.
TEST(PlayerAudioTest, AnInputHeldUpEarlyStartsWithItsFirstSamplesAndNoGap) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Blocks);
  const std::string file = test::ReadFileBytes(PlayerMedia().Blocks);
  const size_t cluster = file.find("\x1f\x43\xb6\x75");
  ASSERT_NE(cluster, std::string::npos);
  // The header and three blocks of 8192 bytes (each a frame), short of a full sample queue;
  // the fourth block waits for the release.
  const size_t held = cluster + 3 * 8192 + 4096;
  TCapture capture;
  {
    test::TempDir dir;
    TAVPlayer player;
    player.SetAudioChannel(Left);
    bool finished = false;
    player.OnPlaybackFinished = [&](TObject*) { finished = true; };
    // Made after the player, so it goes first: a read still waiting on it ends.
    TStallingPipe pipe(dir / "input.mka", file, held);
    player.OpenMovie(pipe.Path().string(), false, true);
    // Held up for half a second of the device's own time, whatever the machine's load.
    const uintmax_t opened = capture.Bytes();
    ASSERT_TRUE(test::WaitFor([&] { return capture.Bytes() >= opened + kRate * 4 / 2; }, 20s))
        << "the device plays";
    pipe.Release();
    ASSERT_TRUE(test::WaitFor([&] { return finished; }, 20s)) << "the whole input plays";
    test::ServeFor(600ms);  // what the device still buffers
  }
  const auto samples = capture.Samples();
  const int start = test::Onset(samples, 0);
  const int referenceStart = test::Onset(reference, 0);
  ASSERT_GE(start, 0) << "no sound reached the device";
  ASSERT_GE(referenceStart, 0);
  // The sound starts on the file's first samples and runs on without a break: every 20 ms of
  // the first second matches the file at the same offset.
  const int block = kRate / 50;
  for (int first = referenceStart; first < referenceStart + kRate; first += block) {
    ASSERT_GT(test::Compare(samples, start - referenceStart, reference, 0, block, first).correlation, 0.99)
        << "the sound departs from the file " << (first - referenceStart) * 1000 / kRate
        << " ms after its start";
  }
}

// The stretches of sound in one channel of a capture: runs of samples between gaps of at least
// 10 ms of exact zeros (the silence the output plays; a sweep never holds that many).
struct TStretch {
  int first;
  int frames;
};
std::vector<TStretch> SoundStretches(const std::vector<int16_t>& samples, int channel) {
  std::vector<TStretch> stretches;
  const int total = static_cast<int>(samples.size() / 2);
  constexpr int kGapFrames = kRate / 100;
  int zeros = 0;
  for (int f = 0; f < total; ++f) {
    if (samples[2 * f + channel] == 0) {
      ++zeros;
      continue;
    }
    if (stretches.empty() || zeros >= kGapFrames) {
      stretches.push_back({f, 1});
    } else {
      stretches.back().frames = f - stretches.back().first + 1;
    }
    zeros = 0;
  }
  return stretches;
}

// A decoder starved mid-file: after a full queue's worth, its input comes one frame for every two
// the device plays, so the sample queue runs dry. The sound breaks, but it comes back only once
// the queue is full again: in long stretches, never a frame at a time between gaps; and the
// stretches together are the whole file, nothing lost or played twice.
TEST(PlayerAudioTest, AStarvedDecoderBreaksTheSoundInLongStretchesAndLosesNothing) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().LongBlocks);
  const std::string file = test::ReadFileBytes(PlayerMedia().LongBlocks);
  const size_t cluster = file.find("\x1f\x43\xb6\x75");
  ASSERT_NE(cluster, std::string::npos);
  constexpr size_t kBlockBytes = 8192;                // one frame of 4096 samples, 93 ms
  constexpr uintmax_t kBlockAtDevice = 4096 * 2 * 2;  // the same frame as stereo 16-bit
  TCapture capture;
  {
    test::TempDir dir;
    TAVPlayer player;
    player.SetAudioChannel(Left);
    bool finished = false;
    player.OnPlaybackFinished = [&](TObject*) { finished = true; };
    size_t given = cluster + 16 * kBlockBytes;
    // Made after the player, so it goes first: a read still waiting on it ends.
    TStallingPipe pipe(dir / "input.mka", file, given);
    player.OpenMovie(pipe.Path().string(), false, true);
    // Paced by the device's own output, whatever the machine's load.
    while (given < file.size()) {
      const uintmax_t mark = capture.Bytes();
      ASSERT_TRUE(test::WaitFor([&] { return capture.Bytes() >= mark + 2 * kBlockAtDevice; }, 20s))
          << "the device plays";
      given = std::min(file.size(), given + kBlockBytes);
      pipe.Allow(given);
    }
    ASSERT_TRUE(test::WaitFor([&] { return finished; }, 20s)) << "the whole input plays";
    test::ServeFor(600ms);  // what the device still buffers
  }
  const auto samples = capture.Samples();
  const auto stretches = SoundStretches(samples, 0);
  ASSERT_FALSE(stretches.empty()) << "no sound reached the device";
  for (size_t i = 0; i + 1 < stretches.size(); ++i)
    EXPECT_GE(stretches[i].frames, kRate / 2) << "stretch " << i << " of " << stretches.size()
                                              << " is short: the sound came back before the queue filled";
  // What was heard, the gaps taken out, is the file from its first sample to its last.
  std::vector<int16_t> heard;
  for (const TStretch& s : stretches)
    heard.insert(heard.end(), samples.begin() + 2 * s.first, samples.begin() + 2 * (s.first + s.frames));
  const int referenceStart = test::Onset(reference, 0);
  const int heardStart = test::Onset(heard, 0);
  ASSERT_GE(referenceStart, 0);
  const int offset = heardStart - referenceStart;
  const int referenceFrames = static_cast<int>(reference.size() / 2);
  EXPECT_NEAR(static_cast<int>(heard.size() / 2) - offset, referenceFrames, kRate / 50) << "samples lost or repeated";
  const int block = kRate / 50;
  for (int first = referenceStart; first + block <= referenceFrames - block; first += block) {
    ASSERT_GT(test::Compare(heard, offset, reference, 0, block, first).correlation, 0.99)
        << "the sound departs from the file " << (first - referenceStart) * 1000 / kRate << " ms after its start";
  }
}

// The end of play moved while playing: the sound stops at the first frame past it (AAC frames of
// 1024 samples), Position stands there and OnPlaybackFinished comes once; a later end plays on
// from the very sample where the sound stopped.
TEST(PlayerAudioTest, AnEndOfPlaySetWhilePlayingStopsTheSoundThereAndALaterOnePlaysOn) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Memento);
  constexpr double kFrame = 1024.0 / kRate;
  const double ends[] = {1.5, 2.5};
  std::vector<double> finishedAt;
  TCapture capture;
  {
    TAVPlayer player;
    player.SetAudioChannel(Left);
    player.OnPlaybackFinished = [&](TObject*) { finishedAt.push_back(player.Position()); };
    player.OpenMovie(PlayerMedia().Memento.string(), false, true);
    ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 0.6; }, 10s));
    player.SetPlayRange(0, ends[0]);
    ASSERT_TRUE(test::WaitFor([&] { return finishedAt.size() == 1; }, 10s)) << "the end of play is reached";
    test::ServeFor(400ms);
    EXPECT_EQ(finishedAt.size(), 1u) << "reported once";
    EXPECT_NEAR(player.Position(), finishedAt[0], 0.03) << "the player stands at the end";
    player.SetPlayRange(0, ends[1]);
    ASSERT_TRUE(test::WaitFor([&] { return finishedAt.size() == 2; }, 10s)) << "play goes on to the new end";
    test::ServeFor(600ms);  // what the device still buffers
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_GE(finishedAt[k], ends[k] - 0.01) << "end " << k;
    EXPECT_LE(finishedAt[k], ends[k] + 2 * kFrame) << "end " << k;
  }
  const auto samples = capture.Samples();
  const int offset = test::FindOffset(samples, reference, 0);
  ASSERT_GE(offset, 0) << "no sound reached the device";
  const auto stretches = SoundStretches(samples, 0);
  ASSERT_EQ(stretches.size(), 2u) << "the sound, a stop at the first end, the sound again";
  // Where each stretch ends in the file's own time, and the second one starting on the very
  // sample after the first one's last.
  const double firstEnd = (stretches[0].first + stretches[0].frames - offset) / double(kRate);
  EXPECT_GE(firstEnd, ends[0]);
  EXPECT_LT(firstEnd, ends[0] + kFrame) << "stopped within a frame of the end";
  const int resumedAt = stretches[0].first + stretches[0].frames - offset;
  const int secondOffset = stretches[1].first - resumedAt;
  EXPECT_GT(test::Compare(samples, secondOffset, reference, 0, kRate / 4, resumedAt).correlation, 0.99)
      << "the sound goes on where it stopped";
  const double secondEnd = (stretches[1].first + stretches[1].frames - secondOffset) / double(kRate);
  EXPECT_GE(secondEnd, ends[1]);
  EXPECT_LT(secondEnd, ends[1] + kFrame) << "stopped within a frame of the later end";
}

// A seek taken while the output stands at the end of the play range, before the end was reported
// (the UI thread busy meanwhile, the output not yet past the seek), leaves the end behind: no end is reported and the loop does not
// take the player back to the range's start.
TEST(PlayerAudioTest, ASeekWhileHeldAtTheEndOfPlayLeavesTheEndBehind) {
  int finished = 0;
  TCapture capture;
  TAVPlayer player;
  player.SetLoop(true);
  player.OnPlaybackFinished = [&](TObject*) { ++finished; };
  player.OpenMovie(PlayerMedia().Memento.string(), false, true);
  player.SetPlayRange(0.5, 1.0);
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 0.7; }, 10s));
  // Not serving the UI thread: the state timer cannot report the end the output reaches.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(finished, 0);
  player.SetPlayRange(0.5, 3.0);
  {
    // The mixer's callback waits meanwhile, so the output has not yet seen the seek's flush
    // when the state timer looks at the end.
    std::lock_guard<std::mutex> callbackHeld(MixerMutex());
    player.SetPosition(2.0);
    test::ServeFor(300ms);
  }
  test::ServeFor(600ms);
  EXPECT_EQ(finished, 0) << "the end the seek left was reported";
  EXPECT_GT(player.Position(), 2.0) << "the loop took the player back to its start";
}

TEST(PlayerAudioTest, VolumeZeroSendsSilence) {
  const auto capture = PlayAndCapture(PlayerMedia().Mp3, 0.0, Stero);
  ASSERT_GT(capture.size(), static_cast<size_t>(kRate));
  EXPECT_EQ(test::Rms(capture, 0, 0, static_cast<int>(capture.size() / 2)), 0.0);
  EXPECT_EQ(test::Rms(capture, 1, 0, static_cast<int>(capture.size() / 2)), 0.0);
}

TEST(PlayerAudioTest, AMono22kStreamIsResampledToTheDevice) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Aac);
  const auto capture = PlayAndCapture(PlayerMedia().Aac, 1.0, Left);
  const int offset = test::FindOffset(capture, reference, 0);
  ASSERT_GE(offset, 0);
  const auto match = test::Compare(capture, offset, reference, 0, kRate / 4);
  EXPECT_GT(match.correlation, 0.99);
  EXPECT_NEAR(match.gain, 1.0, 0.05);
}

TEST(PlayerAudioTest, OnAudioBufferCarriesTheDecodedBytesAndStopsWhilePaused) {
  const auto reference = test::DecodeWithFfmpeg(PlayerMedia().Mp3);
  TCapture capture;
  TAVPlayer player;
  std::mutex lock;
  std::string delivered;
  player.SetVolume(0.25);  // OnAudioBuffer sees the samples before the volume
  player.OnAudioBuffer = [&](TObject*, const void* data, int32_t size) {
    std::lock_guard guard(lock);
    delivered.append(static_cast<const char*>(data), size);
  };
  player.OpenMovie(PlayerMedia().Mp3.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 1.0; }, 10s));
  player.Pause();
  player.Pause();  // already paused: nothing changes
  EXPECT_TRUE(player.Paused());
  test::ServeFor(400ms);  // the device plays out what it had
  size_t deliveredAtPause;
  {
    std::lock_guard guard(lock);
    deliveredAtPause = delivered.size();
  }
  const uintmax_t pausedFrom = capture.Bytes();
  const double positionAtPause = player.Position();
  test::ServeFor(700ms);
  const uintmax_t pausedTo = capture.Bytes();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(delivered.size(), deliveredAtPause) << "no audio buffers while paused";
  }
  EXPECT_NEAR(player.Position(), positionAtPause, 0.01) << "the clock stands still";
  player.Play();
  player.Play();
  EXPECT_FALSE(player.Paused());
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > positionAtPause + 0.3; }, 5s));
  player.CloseMovie();

  const auto samples = capture.Samples();
  ASSERT_GT(pausedTo, pausedFrom + 44100);
  for (uintmax_t i = pausedFrom / 2; i < pausedTo / 2 && i < samples.size(); ++i)
    ASSERT_EQ(samples[i], 0) << "sound while paused at sample " << i;

  std::vector<int16_t> bytes(delivered.size() / 2);
  std::memcpy(bytes.data(), delivered.data(), bytes.size() * 2);
  const int offset = test::FindOffset(bytes, reference, 0);
  ASSERT_GE(offset, 0);
  const auto match = test::Compare(bytes, offset, reference, 0, kRate / 2);
  EXPECT_GT(match.correlation, 0.9999);
  EXPECT_NEAR(match.gain, 1.0, 0.001);
}

TEST(PlayerAudioTest, TwoPlayersShareTheDeviceOnTheirOwnChannels) {
  const auto mp3 = test::DecodeWithFfmpeg(PlayerMedia().Mp3);
  const auto aac = test::DecodeWithFfmpeg(PlayerMedia().Aac);
  TCapture capture;
  auto first = std::make_unique<TAVPlayer>();
  TAVPlayer second;
  first->SetAudioChannel(Left);
  second.SetAudioChannel(Right);
  first->OpenMovie(PlayerMedia().Mp3.string(), false, true);
  EXPECT_EQ(MixerDeviceUsers(), 1);
  const int rateIndex = MixerRateIndex();
  second.OpenMovie(PlayerMedia().Aac.string(), false, true);
  EXPECT_EQ(MixerDeviceUsers(), 2) << "the second player does not reopen the device";
  EXPECT_EQ(MixerRateIndex(), rateIndex);
  EXPECT_GE(first->MixerChannel(), 0);
  EXPECT_GE(second.MixerChannel(), 0);
  EXPECT_NE(first->MixerChannel(), second.MixerChannel());
  ASSERT_TRUE(test::WaitFor([&] { return second.Position() > 1.5; }, 10s));
  first.reset();
  EXPECT_EQ(MixerDeviceUsers(), 1) << "the device stays open for the other player";
  const uintmax_t bytes = capture.Bytes();
  test::ServeFor(300ms);
  EXPECT_GT(capture.Bytes(), bytes) << "the device keeps playing";
  second.CloseMovie();
  EXPECT_EQ(MixerDeviceUsers(), 0);

  const auto samples = capture.Samples();
  const int leftOffset = test::FindOffset(samples, mp3, 0);
  const int rightOffset = test::FindOffset(samples, aac, 1);
  ASSERT_GE(leftOffset, 0);
  ASSERT_GE(rightOffset, 0);
  EXPECT_GT(test::Compare(samples, leftOffset, mp3, 0, kRate / 4).correlation, 0.999);
  EXPECT_GT(test::Compare(samples, rightOffset, aac, 1, kRate / 4).correlation, 0.99);
}

// The level of both programs' tones as the device plays them: mono reaches each side at the
// resampler's centre level 1/sqrt(2), then at 127/255; the tones are at 0.1 and 0.5 of full scale.
constexpr double kQuietRms = 0.1 * 32767 / M_SQRT2 * M_SQRT1_2 * 127 / 255;
constexpr double kLoudRms = 0.5 * 32767 / M_SQRT2 * M_SQRT1_2 * 127 / 255;

TEST(PlayerAudioTest, ProgramAndAudioStreamSwitchesChangeWhatIsHeard) {
  TCapture capture;
  // Device frames written when each switch was asked for, and at the end.
  std::vector<uintmax_t> marks;
  {
    // A switch closes the stream's audio and opens the new one; a paused second player keeps
    // the shared device (and so the capture file) open meanwhile, adding only silence.
    TAVPlayer holder;
    holder.OpenMovie(PlayerMedia().Wav.string(), true, true);
    TAVPlayer player;
    player.OpenMovie(PlayerMedia().TwoPrograms.string(), false, true);
    ASSERT_EQ(player.ProgramCount(), 2);
    ASSERT_EQ(player.AudioStreamCount(), 2);
    EXPECT_EQ(player.AudioStreamIndex(), 0);
    test::ServeFor(1500ms);
    marks.push_back(capture.Bytes() / 4);
    player.SetProgramIndex(1);
    EXPECT_EQ(player.AudioStreamIndex(), 1);
    test::ServeFor(1500ms);
    marks.push_back(capture.Bytes() / 4);
    player.SetAudioStreamIndex(0);
    test::ServeFor(1500ms);
    marks.push_back(capture.Bytes() / 4);
    EXPECT_EQ(player.AudioStreamIndex(), 0);
  }
  const auto samples = capture.Samples();
  const double expected[] = {kQuietRms, kLoudRms, kQuietRms};
  // The half second before each mark, leaving a tenth for what was still on its way.
  for (size_t i = 0; i < marks.size(); ++i) {
    SCOPED_TRACE("before mark " + std::to_string(i));
    const int first = static_cast<int>(marks[i]) - kRate * 6 / 10;
    ASSERT_GE(first, 0);
    EXPECT_NEAR(test::Rms(samples, 0, first, kRate / 2), expected[i], expected[i] * 0.1);
  }
}

// The read thread carries out a switch (closing one stream, opening the other, listing the
// metadata again) while the UI thread goes on reading the lists and the metadata: under
// ThreadSanitizer every read is ordered against the switch's writes.
TEST(PlayerAudioTest, StreamSwitchesWhileTheUiThreadReadsTheStreamListsAndMetadata) {
  TAVPlayer player;
  player.OpenMovie(PlayerMedia().TwoTitledSounds.string(), false, true);
  ASSERT_EQ(player.AudioStreamCount(), 2);
  const std::vector<int> listed = player.AudioIdxList();
  ASSERT_EQ(listed, std::vector<int>({0, 1}));
  const char* const titles[] = {"Quiet", "Loud"};
  // The file's tags and those of the playing stream (both streams carry the same tags).
  const int tags = player.Metadatas().Count();
  ASSERT_NE(player.Metadatas().Text().find("title=Two"), std::string::npos) << player.Metadatas().Text();
  for (int i = 1; i <= 6; ++i) {
    player.SetAudioStreamIndex(i % 2);
    for (int read = 0; read < 40; ++read) {
      ASSERT_EQ(player.AudioStreamCount(), 2);
      ASSERT_EQ(player.AudioIdxList(), listed);
      EXPECT_EQ(player.VideoStreamCount() + player.SubtitleStreamCount(), 0);
      // Never a list half written.
      const TStringList metadata = player.Metadatas();
      EXPECT_EQ(metadata.Count(), tags) << "read " << read << " after switch " << i;
      EXPECT_NE(metadata.Text().find("title=Two"), std::string::npos);
      test::ServeFor(5ms);
    }
    // The switch is carried out: the metadata names the stream now playing.
    EXPECT_TRUE(test::WaitFor([&] { return player.Metadatas().Text().find(titles[i % 2]) != std::string::npos; }, 10s))
        << player.Metadatas().Text();
  }
  EXPECT_TRUE(player.Playing());
}

TEST(PlayerAudioTest, AfterUnloadingSDLAPlayerStartsItAgain) {
  { TAVPlayer player; }
  UnloadSDL();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO | SDL_INIT_TIMER), 0u);
  TCapture capture;
  {
    TAVPlayer player;
    EXPECT_NE(SDL_WasInit(SDL_INIT_TIMER), 0u);
    player.OpenMovie(PlayerMedia().Wav.string(), false, true);
    EXPECT_EQ(MixerDeviceUsers(), 1);
    EXPECT_TRUE(test::WaitFor([&] { return capture.Bytes() > kRate; }, 5s)) << "sound reaches the device";
  }
  EXPECT_EQ(MixerDeviceUsers(), 0);
}

// SIGINT and SIGTERM stay the program's, which ends cleanly on them: SDL, set up anew by a player
// that opens the device, takes neither.
TEST(PlayerAudioTest, SDLLeavesTheTerminationSignalsAlone) {
  UnloadSDL();
  TCapture capture;
  TAVPlayer player;
  player.OpenMovie(PlayerMedia().Wav.string(), false, true);
  ASSERT_EQ(MixerDeviceUsers(), 1);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
  }
}

}  // namespace
}  // namespace lumenote
