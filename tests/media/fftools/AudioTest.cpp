// The live converter's job: a station's MP3 decoded to 16 kHz mono s16, delivered frame by frame
// and written to a WAV file, sample for sample what Debian's ffmpeg makes of it.
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumenote::test {
namespace {

namespace fs = std::filesystem;

// The vector the converter builds for the live job (default -t, one input, the output block).
std::vector<std::string> LiveArgs(const std::string& input, const std::string& output) {
  // The output block asks for mono, 16 kHz, signed 16-bit, which is what ExpectLiveOutput checks
  // on each delivered frame and in the WAV.
  return {"-t", "9223372036854", "-i", input, "-ac", "1", "-ar", "16000", "-sample_fmt", "s16",
          output};
}

// Decodes the MP3 with the system ffmpeg to headerless s16le with the same output settings, giving
// the bytes the delivered frames and the WAV must equal.
std::string ReferencePcm(const TempDir& dir) {
  fs::path raw = dir / "reference.s16";
  EXPECT_EQ(DebianFFmpeg("-i " + Quote(Media().speech_mp3) +
                         " -ac 1 -ar 16000 -sample_fmt s16 -f s16le " + Quote(raw)),
            0);
  return ReadFileBytes(raw);
}

// Reads the WAV's samples back through ffmpeg rather than by parsing its header. The raw file is
// named after the WAV's stem, so one.wav and two.wav in one directory do not overwrite each other.
std::string WavSamples(const fs::path& wav, const TempDir& dir) {
  fs::path raw = dir / (wav.stem().string() + ".s16");
  EXPECT_EQ(DebianFFmpeg("-i " + Quote(wav) + " -f s16le " + Quote(raw)), 0);
  return ReadFileBytes(raw);
}

void ExpectLiveOutput(const RecordedRun& run, const fs::path& wav, const std::string& reference,
                      const TempDir& dir) {
  EXPECT_EQ(run.error_calls, 0);
  EXPECT_EQ(run.complete_calls, 1);
  ASSERT_FALSE(run.audio.empty());
  EXPECT_EQ(run.audio_format, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(run.audio_rate, 16000);
  EXPECT_EQ(run.audio_channels, 1);
  std::string delivered = run.AudioBytes();
  // The sizes are compared first so that a length mismatch shows as two sizes rather than a failed
  // comparison of long strings.
  ASSERT_EQ(delivered.size(), reference.size());
  EXPECT_TRUE(delivered == reference) << "delivered samples differ from ffmpeg's";
  EXPECT_TRUE(WavSamples(wav, dir) == reference) << "WAV samples differ from ffmpeg's";
  auto facts = Probe(wav);
  EXPECT_EQ(facts["streams.stream.0.sample_rate"], "16000");
  EXPECT_EQ(facts["streams.stream.0.channels"], "1");
  EXPECT_EQ(facts["streams.stream.0.codec_name"], "pcm_s16le");
}

TEST(FFToolsAudio, LiveJobDeliversTheSamplesFfmpegDecodes) {
  TempDir dir;
  std::string reference = ReferencePcm(dir);
  // More than one second of audio: 16000 samples times 2 bytes is 32000 bytes.
  ASSERT_GT(reference.size(), 16000u * 2);
  RecordedRun run;
  fs::path wav = dir / "capture.wav";
  EXPECT_EQ(run.Run(LiveArgs(Media().speech_mp3.string(), wav.string())), 0);
  ExpectLiveOutput(run, wav, reference, dir);
  // Log lines may come earlier, but complete must be the last event.
  EXPECT_EQ(run.events.back(), "complete");
  // Progress ends at the whole input.
  EXPECT_NEAR(run.last_converted, run.last_total, 0.1);
  EXPECT_GT(run.last_total, 1.0);
}

// Each thread's Run sets its own thread_local current_run, so the two runs' log lines stay apart
// while both must still deliver the full reference.
TEST(FFToolsAudio, TwoRunsAtOnceOnTwoThreads) {
  TempDir dir;
  std::string reference = ReferencePcm(dir);
  RecordedRun first, second;
  fs::path wav1 = dir / "one.wav", wav2 = dir / "two.wav";
  std::thread a([&] { first.Run(LiveArgs(Media().speech_mp3.string(), wav1.string())); });
  std::thread b([&] { second.Run(LiveArgs(Media().speech_mp3.string(), wav2.string())); });
  a.join();
  b.join();
  ExpectLiveOutput(first, wav1, reference, dir);
  ExpectLiveOutput(second, wav2, reference, dir);
}

// A station that switches programmes may change its sample rate and channels mid-stream.
TEST(FFToolsAudio, FormatChangeMidStreamKeepsConverting) {
  TempDir dir;
  fs::path mono = dir / "mono22k.mp3", stereo = dir / "stereo44k.mp3", mixed = dir / "mixed.mp3";
  ASSERT_EQ(DebianFFmpeg("-i " + Quote(Media().speech_mp3) + " -ar 22050 -ac 1 " + Quote(mono)), 0);
  ASSERT_EQ(DebianFFmpeg("-i " + Quote(Media().speech_mp3) + " -ar 44100 -ac 2 " + Quote(stereo)), 0);
  // Concatenating the three files gives one MP3 stream whose rate and channels change twice: 22050
  // Hz mono, then 44100 Hz stereo, then mono again.
  WriteFileBytes(mixed, ReadFileBytes(mono) + ReadFileBytes(stereo) + ReadFileBytes(mono));
  fs::path reference = dir / "reference.wav", wav = dir / "capture.wav";
  ASSERT_EQ(DebianFFmpeg("-i " + Quote(mixed) + " -ac 1 -ar 16000 -sample_fmt s16 " + Quote(reference)), 0);

  RecordedRun run;
  EXPECT_EQ(run.Run(LiveArgs(mixed.string(), wav.string())), 0);
  EXPECT_EQ(run.error_calls, 0);
  EXPECT_EQ(run.audio_rate, 16000);
  EXPECT_EQ(run.audio_channels, 1);
  // Against the reference only the duration is compared, within 0.1 s; the samples are checked
  // only against what this run delivered.
  double expected = std::stod(Probe(reference)["format.duration"]);
  EXPECT_NEAR(std::stod(Probe(wav)["format.duration"]), expected, 0.1);
  EXPECT_TRUE(WavSamples(wav, dir) == run.AudioBytes()) << "the file holds what was delivered";
}

}  // namespace
}  // namespace lumenote::test
