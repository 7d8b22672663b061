// The converter on real jobs: the live station decode, a recording, control of a running job,
// and video frames on their way to the encoder.
#include "media/converter/AVConverter.h"
#include "media/probe/AVProbe.h"
#include "tests/common/StationFixture.h"
#include "tests/common/TestSupport.h"
#include "tests/media/converter/ConverterTestSupport.h"
#include "tests/media/converter/PcmCompare.h"
#include "tools/station/ChildProcess.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <filesystem>
#include <thread>

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TEventLog;
using test::TempDir;
using test::WaitFor;
using test::WaitForRunEnd;

// Double quotes keep paths with spaces as one word when the converter splits the task text.
std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Reads the container duration in seconds from ffprobe. It returns -1 when ffprobe printed
// nothing, and std::stod throws on non-numeric output.
double FfprobeDuration(const fs::path& file) {
  std::string output;
  test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() +
                       "'",
                   &output);
  return output.empty() ? -1 : std::stod(output);
}

// The live converter of the application: one station URL to 16 kHz mono s16, "capture.wav".
void ConfigureLive(TAVConverter& converter, const std::string& url, const fs::path& output) {
  converter.InputFiles().Add(url);
  converter.ConvertOptions().AudioOptions().SetAudioChannels(1);
  converter.ConvertOptions().AudioOptions().SetAudioSampleRate(16000);
  converter.ConvertOptions().AudioOptions().SetAudioSampleFmt(sfS16);
  converter.OutputFiles().Add(output.string());
}

// TStationSuite provides the running station whose Mp3Url and AacUrl the tests decode.
class StationTest : public test::TStationSuite {};

TEST_F(StationTest, LiveJobDeliversThePcmDebianFfmpegDecodesAndLeavesAValidWav) {
  TempDir dir;
  // The reference: Debian's ffmpeg decodes the same mount with the same options meanwhile.
  TChildProcess reference({{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                            station->Mp3Url(), "-t", "9", "-ac", "1", "-ar", "16000",
                            "-sample_fmt", "s16", "-f", "s16le", (dir / "reference.raw").string()},
                           dir / "reference.log"});
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  ConfigureLive(converter, station->Mp3Url(), dir / "capture.wav");
  std::string pcm;
  // Atomic counters record callbacks that came off the UI thread or from another sender, and
  // buffer sizes that are odd. An odd size cannot hold whole 2-byte s16 mono samples.
  std::atomic<int> offUi{0}, oddSizes{0};
  converter.OnAudioBuffer = [&](TObject* sender, const void* buffer, int32_t size) {
    if (!IsUiThread() || sender != &converter) ++offUi;
    if (size % 2 != 0) ++oddSizes;
    pcm.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
  };
  converter.Convert();
  EXPECT_EQ(converter.State(), csRunning);
  // 3 × 32000 bytes is three seconds at 16000 samples/s × 2 bytes. The wait also ends if the job
  // fell back to csNone, so the next assert can show the error.
  ASSERT_TRUE(WaitFor([&] { return pcm.size() >= 3 * 32000 || converter.State() == csNone; }, 30s));
  ASSERT_EQ(converter.State(), csRunning) << converter.LastErrorMessage();
  // Stopping and waiting for the run end lets the output be finalized before capture.wav is read.
  converter.Stop();
  WaitForRunEnd(converter, events);
  EXPECT_EQ(offUi, 0);
  EXPECT_EQ(oddSizes, 0);
  EXPECT_TRUE(events.Errors.empty());

  // The WAV holds what the buffers carried, with a header that states its true size.
  const std::string wav = test::ReadFileBytes(dir / "capture.wav");
  const test::TWavData data = test::ParseWav(wav);
  ASSERT_TRUE(data.Valid) << "capture.wav is not a complete WAV file";
  EXPECT_EQ(data.SampleRate, 16000);
  EXPECT_EQ(data.Channels, 1);
  EXPECT_EQ(data.BitsPerSample, 16);
  // The file and the delivered buffers may differ by a tail of at most 8192 bytes after the stop.
  EXPECT_LE(std::max(data.Pcm.size(), pcm.size()) - std::min(data.Pcm.size(), pcm.size()), 8192u);
  const size_t common = std::min(data.Pcm.size(), pcm.size());
  // Over their common length the WAV data and the buffers must be byte-identical.
  EXPECT_EQ(data.Pcm.compare(0, common, pcm, 0, common), 0);
  // The data size over 32000 bytes per second must match the duration ffprobe reads from the
  // header, within 0.05 s.
  EXPECT_NEAR(FfprobeDuration(dir / "capture.wav"), data.Pcm.size() / 32000.0, 0.05);

  // The reference decodes 9 s and must exit with status 0; its log is shown on failure.
  ASSERT_EQ(reference.Wait(), 0) << test::ReadFileBytes(dir / "reference.log");
  const std::vector<int16_t> ours = test::Samples(pcm);
  const std::vector<int16_t> theirs = test::Samples(test::ReadFileBytes(dir / "reference.raw"));
  // Both decodes join the live stream at different moments, so the samples are matched at a lag.
  // The match must show correlation above 0.99 and an RMS ratio within 10%.
  const test::TMatch match = test::FindWindow(ours, 16000, 16000, theirs);
  EXPECT_GT(match.Correlation, 0.99) << "lag " << match.Lag;
  EXPECT_NEAR(match.RmsRatio, 1.0, 0.1);
}

TEST_F(StationTest, RecordingJobWritesAWavOfTheRecordedDuration) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  ConfigureLive(converter, station->AacUrl(), dir / "recording.wav");
  // 3,000,000 µs is a 3 s recording, after which the job ends by itself.
  converter.ConvertOptions().SetRecordingTime(3000000);
  converter.Convert();
  WaitForRunEnd(converter, events, 60s);
  EXPECT_TRUE(events.Errors.empty());
  TAVProbe probe;
  probe.SetFileName((dir / "recording.wav").string());
  probe.SetActive(true);
  ASSERT_TRUE(probe.Active());
  EXPECT_NEAR(probe.Duration(), 3.0, 0.05);
  EXPECT_EQ(probe.SampleRate(), 16000);
  EXPECT_EQ(probe.Channels(), 1);
  // The converter's own probe and ffprobe must agree within 1 ms.
  EXPECT_NEAR(FfprobeDuration(dir / "recording.wav"), probe.Duration(), 0.001);
}

// A file job long enough to steer: pause holds it, resume continues, stop ends it early with a
// complete output; a second job starts its progress from 0.
TEST(ConverterControl, StopPauseResumeAndProgressOnARealJob) {
  TempDir dir;
  const fs::path source = dir / "long.wav";
  // A 120 s stereo 500 Hz sine at 44.1 kHz gives a job long enough to pause and stop.
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i "
                             "sine=frequency=500:sample_rate=44100:duration=120 -ac 2 '" +
                             source.string() + "'"),
            0);
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  std::atomic<int> progressEvents{0};
  converter.OnProgress = [&](TObject*) {
    EXPECT_TRUE(IsUiThread());
    ++progressEvents;
  };
  // The single-text form of Convert runs the given task text directly.
  converter.Convert("-i " + Quoted(source) + " -c:a libmp3lame -b:a 128k " + Quoted(dir / "out.mp3"));
  ASSERT_TRUE(WaitFor([&] { return converter.ConvertedDuration() > 1.0; }, 60s));
  EXPECT_NEAR(converter.Duration(), 120.0, 0.5);
  EXPECT_GT(converter.Progress(), 0);
  // Progress is the rounded percentage of converted over total; for example, 1.2 s of 120 s gives
  // 1.
  EXPECT_EQ(converter.Progress(),
            static_cast<int>(std::nearbyint(converter.ConvertedDuration() / converter.Duration() * 100)));

  converter.Pause();
  EXPECT_EQ(converter.State(), csPaused);
  WaitFor([] { return false; }, 300ms);  // let the library reach its next poll
  // The held position is sampled only after the delay, so a poll still in flight cannot move it
  // later.
  const double held = converter.ConvertedDuration();
  WaitFor([] { return false; }, 700ms);
  EXPECT_EQ(converter.ConvertedDuration(), held) << "a paused job went on";
  int32_t action = 0;
  // GetStateProc reports action 2 while paused; after Stop it reports 1.
  converter.GetStateProc(&action);
  EXPECT_EQ(action, 2);

  converter.Resume();
  EXPECT_EQ(converter.State(), csRunning);
  ASSERT_TRUE(WaitFor([&] { return converter.ConvertedDuration() > held + 0.5; }, 30s));

  converter.Pause();
  // Stop must end a paused job too, and the state turns to csStopped at once.
  converter.Stop();  // stop while paused
  EXPECT_EQ(converter.State(), csStopped);
  action = 0;
  converter.GetStateProc(&action);
  EXPECT_EQ(action, 1);
  WaitForRunEnd(converter, events);
  EXPECT_TRUE(events.Errors.empty());
  EXPECT_GT(progressEvents, 0);
  const double written = FfprobeDuration(dir / "out.mp3");
  EXPECT_GT(written, 1.0);
  // Under 110 s of the 120 s source shows that the stop ended the job early.
  EXPECT_LT(written, 110.0) << "the stop did not end the job early";

  // The next job's progress starts again from 0: its Duration is its own, not the maximum.
  TEventLog second;
  second.Bind(converter);
  // A 2 s sine job: its Duration stays below 3 and its converted time is at most 2.1.
  converter.Convert("-f lavfi -i sine=duration=2 " + Quoted(dir / "short.wav"));
  WaitForRunEnd(converter, second);
  EXPECT_LT(converter.Duration(), 3.0);
  EXPECT_LE(converter.ConvertedDuration(), 2.1);
}

TEST(ConverterVideo, FramesArriveOnTheUiThreadAndModifiedPixelsAreEncoded) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  std::atomic<int> frames{0};
  bool distinctPixels = false;
  // The handler sees each frame with modified false, paints it red and sets modified to hand the
  // pixels back.
  converter.OnVideoBuffer = [&](TObject*, TAVBitmap& bitmap, double, bool& modified) {
    EXPECT_TRUE(IsUiThread());
    EXPECT_FALSE(modified);
    QImage image;
    bitmap.CopyDataToBitmap(image);
    EXPECT_EQ(image.size(), QSize(64, 48));
    // The testsrc pattern differs between these two corners, which shows real frame pixels reached
    // the handler.
    distinctPixels = distinctPixels || image.pixel(1, 1) != image.pixel(62, 46);
    image.fill(qRgb(255, 0, 0));  // paint the frame red and hand it back
    bitmap.CopyDataFromBitmap(image);
    modified = true;
    ++frames;
  };
  converter.Convert("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v ffv1 " +
                    Quoted(dir / "red.mkv"));
  WaitForRunEnd(converter, events);
  EXPECT_TRUE(events.Errors.empty());
  // 10 frames per second for 1 s gives 10 handler calls.
  EXPECT_EQ(frames, 10);
  EXPECT_TRUE(distinctPixels);
  std::string rgb;
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + (dir / "red.mkv").string() +
                                 "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
                             &rgb),
            0);
  ASSERT_EQ(rgb.size(), 64u * 48 * 3);
  // Points at pixel (32, 24), near the centre; rgb24 has 3 bytes per pixel, so the offset is 4704.
  const auto* pixel = reinterpret_cast<const uint8_t*>(rgb.data() + (24 * 64 + 32) * 3);
  // The centre pixel must read as red within these tolerances.
  EXPECT_GT(pixel[0], 240);
  EXPECT_LT(pixel[1], 15);
  EXPECT_LT(pixel[2], 15);
}

// A caller that previews only some frames gets only those: every fourth of ten, counted from 1.
TEST(ConverterVideo, AnIntervalDeliversOnlyEveryNthFrame) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  std::vector<double> stamps;
  // With 10 frames 0.1 s apart, interval 4 delivers frames 4 and 8 counted from 1, stamped 0.3 s
  // and 0.7 s.
  converter.SetVideoBufferInterval(4);
  converter.OnVideoBuffer = [&](TObject*, TAVBitmap& bitmap, double timeStamp, bool&) {
    EXPECT_TRUE(IsUiThread());
    EXPECT_EQ(bitmap.VideoWidth(), 64);
    stamps.push_back(timeStamp);
  };
  converter.Convert("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v ffv1 " +
                    Quoted(dir / "every4.mkv"));
  WaitForRunEnd(converter, events);
  EXPECT_TRUE(events.Errors.empty());
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_NEAR(stamps[0], 0.3, 1e-6);
  EXPECT_NEAR(stamps[1], 0.7, 1e-6);
}

}  // namespace
}  // namespace lumenote
