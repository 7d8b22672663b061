/*
 * Tests TAVProbe, which opens a media file and reports its format, streams, chapters and duration,
 * and decodes thumbnails. The media come from Fixture, which runs ffmpeg once for each name into
 * the cache and reuses the file on later runs. Each test first sets the file name and the
 * thumbnail box, then activates the probe with SetActive(true). The facts are read only while it
 * is active, and a probe can be deactivated and pointed at another file. Thumbnail sizes are
 * checked against the video's aspect, both as a BGRA bitmap and as a YUV frame, and a stop token
 * can end an open that stalls.
 */
#include "media/probe/AVProbe.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using test::CacheDir;
using test::RunCommand;

// Fixtures made once by Debian's ffmpeg into the cache (built under a unique name, then renamed).
fs::path Fixture(const std::string& name, const std::string& ffmpegArguments) {
  const fs::path folder = CacheDir() / "probe";
  fs::create_directories(folder);
  const fs::path file = folder / name;
  // A file at the final name is reused as it is; it only ever gets there by rename, so it is
  // complete.
  if (fs::exists(file)) return file;
  // The process id in the build name keeps test processes that run at the same time from writing
  // the same file.
  const fs::path building = folder / (std::to_string(getpid()) + "-" + name);
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArguments +
                              " '" + building.string() + "'";
  // A failed ffmpeg run throws, so the calling test errors out instead of probing a file that was
  // never made.
  if (RunCommand(command) != 0) throw std::runtime_error("cannot make " + name);
  fs::rename(building, file);
  return file;
}

fs::path SpeechWav() {
  return Fixture("speech16k.wav",
                 "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=2.5 -ac 1 -c:a pcm_s16le");
}

fs::path Landscape1080() {
  return Fixture("landscape1080.mp4",
                 "-f lavfi -i testsrc=size=1920x1080:rate=25:duration=2 -f lavfi "
                 "-i sine=duration=2 -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p "
                 "-c:a aac -shortest");
}

fs::path Landscape360() {
  return Fixture("landscape360.mp4",
                 "-f lavfi -i testsrc=size=640x360:rate=10:duration=1 -c:v libx264 -preset "
                 "ultrafast -pix_fmt yuv420p");
}

fs::path RotatedPortrait() {
  return Fixture("portrait.mp4",
                 "-f lavfi -i testsrc=size=240x320:rate=10:duration=1 -c:v libx264 -preset "
                 "ultrafast -pix_fmt yuv420p");
}

fs::path Chaptered() {
  // The chapter metadata is rewritten on every call, before Fixture decides whether the media file
  // still has to be made.
  const fs::path metadata = CacheDir() / "probe" / "chapters.txt";
  fs::create_directories(metadata.parent_path());
  // With TIMEBASE=1/1000 the two chapters run from 0 to 1.5 s and from 1.5 to 3 s.
  test::WriteFileBytes(metadata,
                       ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Main\n");
  return Fixture("chapters.mka", "-f lavfi -i sine=duration=3 -i '" + metadata.string() +
                                     "' -map_metadata 1 -map_chapters 1 -c:a flac");
}

TEST(AVProbe, Wav16kMonoFacts) {
  TAVProbe probe;
  probe.SetFileName(SpeechWav().string());
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  EXPECT_EQ(probe.Format(), "wav");
  EXPECT_FALSE(probe.HasVideo());
  EXPECT_LT(probe.VideoStreamIndex(), 0);
  EXPECT_TRUE(probe.HasAudio());
  EXPECT_EQ(probe.AudioEncoderName(), "pcm_s16le");
  EXPECT_EQ(probe.SampleRate(), 16000);
  EXPECT_EQ(probe.Channels(), 1);
  EXPECT_EQ(probe.BytePerSample(), 2);
  // 16000 samples per second x 16 bits x 1 channel = 256000 bits per second.
  EXPECT_EQ(probe.AudioBitrate(), 256000);
  EXPECT_NEAR(probe.Duration(), 2.5, 0.001);
  EXPECT_EQ(probe.StreamCount(), 1);
  // Audio-only input gives no thumbnail.
  EXPECT_TRUE(probe.Bitmap().isNull());
  probe.SetActive(false);
  EXPECT_FALSE(probe.Active());
}

TEST(AVProbe, MissingFileLeavesItInactiveAndKeepsEarlierFacts) {
  TAVProbe probe;
  probe.SetFileName(SpeechWav().string());
  probe.SetActive(true);
  probe.SetActive(false);
  // Opening the missing file does not throw here; it leaves the probe inactive and keeps the WAV's
  // duration.
  probe.SetFileName("/nonexistent/recording.wav");
  probe.SetActive(true);
  EXPECT_FALSE(probe.Active());
  EXPECT_NEAR(probe.Duration(), 2.5, 0.001);
  // A probe is reused across files, as the catalogue lists do.
  probe.SetFileName(Chaptered().string());
  probe.SetActive(true);
  EXPECT_TRUE(probe.Active());
  EXPECT_NEAR(probe.Duration(), 3.0, 0.05);
}

// A station that accepts and then stays silent would hold the open up to the 30 s limit; a stop
// asked for from another thread ends it at once with its own error. The token does nothing until
// it is asked: the same probe then opens a file as before.
TEST(AVProbe, AStopEndsAStalledOpenWithItsOwnError) {
  using namespace std::chrono_literals;
  test::TSilentServer server;
  TAVProbe probe;
  probe.SetFileName(server.Url());
  std::stop_source stop;
  probe.SetStopToken(stop.get_token());
  // The asker stops the probe once the server has accepted, or after 20 s at the latest, so the
  // test cannot hang if the connection never happens.
  std::thread asker([&] {
    // Once the server holds the connection, the probe waits for an answer that never comes.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (server.Accepted() == 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  try {
    probe.SetActive(true);
  } catch (const EAVProbeError& e) {
    error = e.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  asker.join();
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(error, TAVProbe::kStopped);
  EXPECT_FALSE(probe.Active());
  EXPECT_LT(took, 10s) << "ended by the stop, not by the 30 s limit";

  // A fresh token that is never stopped shows that the probe opens normally again after a stop.
  std::stop_source unused;
  probe.SetStopToken(unused.get_token());
  probe.SetFileName(SpeechWav().string());
  probe.SetActive(true);
  EXPECT_TRUE(probe.Active());
  EXPECT_NEAR(probe.Duration(), 2.5, 0.001);
}

TEST(AVProbe, ChaptersWhileActiveOnlyAndRangeChecked) {
  TAVProbe probe;
  EXPECT_EQ(probe.ChapterCount(), 0);
  // Before any file is open, the chapter getters throw instead of returning values.
  EXPECT_THROW(probe.GetChapterStart(0), EAVProbeError);
  probe.SetFileName(Chaptered().string());
  probe.SetActive(true);
  ASSERT_EQ(probe.ChapterCount(), 2);
  EXPECT_EQ(probe.GetChapterStart(0), 0);
  // Chapter times are in microseconds: the 1500 ms in the metadata reads as 1500000.
  EXPECT_EQ(probe.GetChapterEnd(0), 1500000);
  EXPECT_EQ(probe.GetChapterStart(1), 1500000);
  EXPECT_EQ(probe.GetChapterEnd(1), 3000000);
  EXPECT_EQ(probe.GetChapterTitle(1), "track 2");
  try {
    probe.GetChapterEnd(2);
    FAIL() << "no exception";
  } catch (const EAVProbeError& e) {
    EXPECT_STREQ(e.what(), "Index out of range");
  }
  EXPECT_THROW(probe.GetChapterTitle(-1), EAVProbeError);
  probe.SetActive(false);
  // Deactivating drops the chapters.
  EXPECT_EQ(probe.ChapterCount(), 0);
}

TEST(AVProbe, LandscapeThumbnailFitsTheAspect) {
  TAVProbe probe;
  probe.SetFileName(Landscape1080().string());
  probe.SetThumbnailWidth(320);
  probe.SetThumbnailHeight(320);
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  EXPECT_TRUE(probe.HasVideo());
  EXPECT_TRUE(probe.HasAudio());
  EXPECT_EQ(probe.VideoEncoderName(), "h264");
  EXPECT_EQ(probe.AudioEncoderName(), "aac");
  EXPECT_EQ(probe.VideoWidth(), 1920);
  EXPECT_EQ(probe.VideoHeight(), 1080);
  EXPECT_NEAR(probe.VideoFrameRate(), 25.0, 0.01);
  EXPECT_EQ(probe.Rotation(), 0.0);
  // 1920x1080 in a 320x320 box is limited by the width: 320 x 1080/1920 = 180 high.
  ASSERT_EQ(probe.Bitmap().size(), QSize(320, 180));
  // testsrc's picture is not uniform: the thumbnail carries it, not a blank buffer.
  const QImage& thumbnail = probe.Bitmap();
  EXPECT_NE(thumbnail.pixel(10, 10), thumbnail.pixel(310, 170));
  EXPECT_EQ(qAlpha(thumbnail.pixel(100, 100)), 255);
}

// Boxes of another aspect than the video's, or with a side of 0, give a picture of the video's
// aspect inside the box (AddressSanitizer watches the scaler and the copy stay in the buffer).
TEST(AVProbe, ThumbnailLiesInsideBoxesOfAnyShape) {
  struct BoxCase {
    const char* name;
    int32_t width, height;
    QSize expected;
  };
  // 640x360 in 400x100 is limited by the height: 100 x 640/360 = 177.8, taken down to 177. In
  // 100x400 the width limits it: 100 x 360/640 = 56.25, giving 56. A side of 0 puts no limit on
  // that side, so 0x100 gives the same result as 400x100.
  const BoxCase cases[] = {
      {"wider than the video", 400, 100, QSize(177, 100)},
      {"taller than the video", 100, 400, QSize(100, 56)},
      {"width 0", 0, 100, QSize(177, 100)},
      {"height 0", 100, 0, QSize(100, 56)},
      {"1 x 1", 1, 1, QSize(1, 1)},
  };
  // Both output forms are checked: the default probe gives a BGRA bitmap, and TAVProbe(true) gives
  // a YUV frame with no bitmap.
  for (const bool yuv : {false, true}) {
    for (const BoxCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (yuv ? " yuv" : " bgra"));
      TAVProbe probe(yuv);
      probe.SetFileName(Landscape360().string());
      probe.SetThumbnailWidth(c.width);
      probe.SetThumbnailHeight(c.height);
      probe.SetActive(true);
      ASSERT_TRUE(probe.Active());
      ASSERT_NE(probe.Frame(), nullptr);
      EXPECT_EQ(QSize(probe.Frame()->width, probe.Frame()->height), c.expected);
      if (!yuv) {
        ASSERT_EQ(probe.Bitmap().size(), c.expected);
        EXPECT_EQ(qAlpha(probe.Bitmap().pixel(0, 0)), 255);
      }
      probe.NextFrame();  // a second frame goes through the same buffer
      EXPECT_EQ(QSize(probe.Frame()->width, probe.Frame()->height), c.expected);
    }
  }
}

TEST(AVProbe, TimeStampSeeksWithinRangeAndIgnoresOthers) {
  TAVProbe probe;
  probe.SetFileName(Landscape1080().string());
  probe.SetThumbnailWidth(160);
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  // Time stamps are in microseconds; the first one belongs to the thumbnail taken on activation.
  const int64_t first = probe.TimeStamp();
  probe.SetTimeStamp(-1);
  // A negative stamp and one past the end are ignored, and the current frame stays.
  EXPECT_EQ(probe.TimeStamp(), first);
  probe.SetTimeStamp(probe.EndTime() + 1);
  EXPECT_EQ(probe.TimeStamp(), first);
  // Keyframes every 0.4 s: the thumbnail for 1.0 s comes from the keyframe at or before it.
  probe.SetTimeStamp(1000000);
  EXPECT_GE(probe.TimeStamp(), 800000);
  EXPECT_LE(probe.TimeStamp(), 1000000);
  EXPECT_FALSE(probe.Eof());
  // At most 100 frames are stepped, and the 2 s file at 25 fps holds only 50, so the end must be
  // reached.
  for (int i = 0; i < 100 && !probe.Eof(); ++i) probe.NextFrame();
  EXPECT_TRUE(probe.Eof());
}

TEST(AVProbe, YuvPortraitThumbnailFitsTheHeight) {
  TAVProbe probe(true);
  probe.SetFileName(RotatedPortrait().string());
  // Only the height is given: 160 high at 240x320 gives 160 x 240/320 = 120 wide.
  probe.SetThumbnailHeight(160);
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  // The fixture's ffmpeg command sets no rotation, so Rotation reads 0.
  EXPECT_EQ(probe.Rotation(), 0.0);
  ASSERT_NE(probe.Frame(), nullptr);
  EXPECT_EQ(probe.Frame()->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(probe.Frame()->width, 120);
  EXPECT_EQ(probe.Frame()->height, 160);
  EXPECT_TRUE(probe.Bitmap().isNull());
}

}  // namespace
}  // namespace lumenote
