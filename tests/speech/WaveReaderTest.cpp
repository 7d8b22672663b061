/*
 * Tests TWaveReader on files from real producers (sox, ffmpeg, espeak-ng), sample by sample
 * against Python's wave module, and on RIFF files assembled byte by byte with the SpeechFixtures
 * helpers. The crafted files probe size fields, pad bytes, chunk order, lower-case codes, cue,
 * fact and extensible format chunks, wave lists with silence, and raw reads from the data chunk. A
 * table of malformed files must each fail with an exact EWaveError message. The WaveReaderFile
 * fixture writes its bytes into a temporary directory, and Channel16 reads one channel back as
 * int16 values for comparison.
 */
#include "speech/WaveReader.h"

#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumenote {
namespace {

using namespace lumenote::test;

std::vector<int16_t> Channel16(const TWaveReader& reader, int channel) {
  const TDataChunk* data = reader.DataChunk();
  // Copies SampleCount() two-byte values, so it is only meaningful for 16-bit files whose reader
  // has a data chunk.
  std::vector<int16_t> samples(data->SampleCount());
  // Each channel's samples lie contiguously in their own buffer, as the left and right comparisons
  // in these tests rely on.
  std::memcpy(samples.data(), data->GetChannelData(channel), samples.size() * sizeof(int16_t));
  return samples;
}

class WaveReaderFile : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& bytes) {
    // Every call overwrites the same file in the fixture's directory.
    const auto file = dir_ / "crafted.wav";
    WriteFileBytes(file, bytes);
    return file;
  }
  TempDir dir_;
};

// ---- files written by real producers ------------------------------------------------------------

struct ProducedCase {
  const char* name;
  // The single {out} is replaced by the file path before the command runs.
  const char* command;  // writes {out}
  int channels;
  int rate;
  int bits;
};

class WaveReaderProduced : public ::testing::TestWithParam<ProducedCase> {};

TEST_P(WaveReaderProduced, FormatAndSampleCountMatchTheProducer) {
  const ProducedCase& c = GetParam();
  TempDir dir;
  const auto file = dir / "produced.wav";
  std::string command = c.command;
  // Only the first {out} is replaced, which is enough for these commands.
  command.replace(command.find("{out}"), 5, file.string());
  MustRun(command);
  std::string samples;
  // soxi -s prints the number of samples per channel, which is parsed below by std::stoul.
  ASSERT_EQ(RunCommand("soxi -s '" + file.string() + "'", &samples), 0);

  TWaveReader reader(file.string());
  EXPECT_EQ(reader.NumberOfChannel(), c.channels);
  EXPECT_EQ(reader.SampleRate(), c.rate);
  EXPECT_EQ(reader.BitsPerSample(), c.bits);
  // For example, 2 channels of 16 bits give a block align of 4, and at 44100 Hz a byte rate of
  // 176400.
  EXPECT_EQ(reader.BlockAlign(), c.channels * c.bits / 8);
  EXPECT_EQ(reader.AverageSamplePerSecond(), c.rate * c.channels * c.bits / 8);
  ASSERT_NE(reader.DataChunk(), nullptr);
  EXPECT_EQ(reader.DataChunk()->SampleCount(), std::stoul(samples));
}

INSTANTIATE_TEST_SUITE_P(
    Producers, WaveReaderProduced,
    ::testing::Values(
        ProducedCase{"sox_s16_stereo_44k", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.5 sine 440", 2, 44100, 16},
        ProducedCase{"sox_u8_mono_8k", "sox -n -r 8000 -c 1 -b 8 -e unsigned {out} synth 0.3 sine 300", 1, 8000, 8},
        ProducedCase{"sox_s24_mono_48k", "sox -n -r 48000 -c 1 -b 24 {out} synth 0.2 sine 1000", 1, 48000, 24},
        ProducedCase{"sox_f32_stereo_16k", "sox -n -r 16000 -c 2 -b 32 -e floating-point {out} synth 0.2 sine 500",
                     2, 16000, 32},
        ProducedCase{"ffmpeg_s16_mono_16k_with_list",
                     "ffmpeg -v error -f lavfi -i sine=frequency=700:duration=0.7 -ar 16000 -ac 1 -c:a pcm_s16le {out}",
                     1, 16000, 16},
        ProducedCase{"espeak_ng", "espeak-ng -w {out} 'hello radio'", 1, 22050, 16}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(WaveReader, AgreesWithPythonWaveOnEverySampleOfAStereoFile) {
  TempDir dir;
  const auto stereo = SpeechWav16kStereo();
  // Python reads the interleaved 16-bit frames, splits them into columns, and writes left and
  // right as raw little-endian files.
  MustRun("/usr/bin/python3 -c \"import wave, numpy as np, sys\n"
          "w = wave.open(sys.argv[1]); a = np.frombuffer(w.readframes(w.getnframes()), '<i2').reshape(-1, 2)\n"
          "a[:, 0].tofile(sys.argv[2]); a[:, 1].tofile(sys.argv[3])\" '" +
          stereo.string() + "' '" + (dir / "left.raw").string() + "' '" + (dir / "right.raw").string() + "'");
  TWaveReader reader(stereo.string());
  const TDataChunk* data = reader.DataChunk();
  // More than one second at 16 kHz.
  ASSERT_GT(data->SampleCount(), 16000u);
  const std::string left = ReadFileBytes(dir / "left.raw");
  const std::string right = ReadFileBytes(dir / "right.raw");
  ASSERT_EQ(left.size(), data->SampleCount() * 2u);
  EXPECT_EQ(std::memcmp(left.data(), data->GetChannelData(0), left.size()), 0);
  EXPECT_EQ(std::memcmp(right.data(), data->GetChannelData(1), right.size()), 0);
  // The right channel is the speech at half volume, so a reader that mixed up the channels would
  // fail here.
  EXPECT_NE(left, right);
}

// ---- crafted files --------------------------------------------------------------------------------

const std::string kMonoFmt = Chunk("fmt ", FmtPayload(1, 1, 16000, 16));
const std::string kStereoFmt = Chunk("fmt ", FmtPayload(1, 2, 16000, 16));

TEST_F(WaveReaderFile, StereoFileOf4000DataBytesHas1000FramesInTwoBuffers) {
  std::vector<int16_t> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(static_cast<int16_t>(i));
    frames.push_back(static_cast<int16_t>(-i));
  }
  const std::string file = Riff(kStereoFmt + Chunk("data", Pcm16(frames)));
  // 1000 frames × 2 channels × 2 bytes = 4000 data bytes, after 12 bytes of RIFF header, a 24-byte
  // fmt chunk and an 8-byte data header, which make 44.
  ASSERT_EQ(file.size(), 44u + 4000u);
  TWaveReader reader(Write(file).string());
  EXPECT_EQ(reader.DataChunk()->SampleCount(), 1000u);
  EXPECT_EQ(reader.DataChunk()->Size(), 4000);
  const auto left = Channel16(reader, 0);
  const auto right = Channel16(reader, 1);
  ASSERT_EQ(left.size(), 1000u);
  EXPECT_EQ(left[999], 999);
  EXPECT_EQ(right[999], -999);
  EXPECT_EQ(left[513], 513);  // across the 1024-frame block bound nothing shifts
  // Count() holds only the chunks besides fmt and data, as all the crafted files here show, so
  // this file has none.
  EXPECT_EQ(reader.Count(), 0u);
}

TEST_F(WaveReaderFile, DataRunsToTheEndOfTheFileWhateverItsSizeField) {
  // A recording that was never closed: size fields 0; also 3000 frames cross two blocks.
  std::vector<int16_t> samples(3001);
  // The largest value, 3000 × 7 = 21000, fits in int16.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
  std::string file = "RIFF" + U32(0) + "WAVE" + kMonoFmt + "data" + U32(0) + Pcm16(samples);
  testing::internal::CaptureStderr();
  TWaveReader reader(Write(file).string());
  const std::string log = testing::internal::GetCapturedStderr();
  // The zero size fields are reported on stderr as "Invalid Size", but reading goes on to the end
  // of the file.
  EXPECT_NE(log.find("Invalid Size"), std::string::npos);
  EXPECT_EQ(reader.DataChunk()->SampleCount(), 3001u);
  EXPECT_EQ(Channel16(reader, 0), samples);
}

TEST_F(WaveReaderFile, TrailingPartialFrameIsNeitherSamplesNorChunks) {
  // Four channels of 32 bits: 16-byte frames; the 7 bytes after the last whole frame are dropped.
  const std::string fmt = Chunk("fmt ", FmtPayload(1, 4, 16000, 32));
  // 48 bytes are three whole frames; with the 7 trailing bytes the payload is 55 bytes, so Chunk
  // also adds a pad byte.
  const std::string frames(16 * 3, '\x11');
  TWaveReader reader(Write(Riff(fmt + Chunk("data", frames + "LIST\x09\x00\x00"))).string());
  EXPECT_EQ(reader.DataChunk()->SampleCount(), 3u);
  // Three 4-byte samples make 12 bytes in channel 3, so index 11 is its last byte.
  EXPECT_EQ(reader.DataChunk()->GetChannelData(3)[11], 0x11);
  EXPECT_EQ(reader.Count(), 0u);
}

TEST_F(WaveReaderFile, AcceptsLowerCaseHeaderCodesAndSkipsOtherChunks) {
  // "LIST" before the data, an odd-sized chunk with its pad byte, an 18-byte PCM format chunk.
  const std::string fmt18 = Chunk("fmt ", FmtPayload(1, 1, 16000, 16) + U16(0));
  // The payload is "INFOISFT" (8 bytes), a size (4) and "abc" plus a terminator (4): 16 bytes, the
  // Size expected below.
  const std::string list = Chunk("LIST", std::string("INFOISFT") + U32(4) + "abc" + '\0');
  const std::string odd = Chunk("junk", "xyz");
  std::string file = Riff(fmt18 + list + odd + Chunk("data", Pcm16({1, 2, 3})));
  file.replace(0, 4, "riff");
  // Bytes 0 and 8 hold the RIFF and WAVE codes; both are lowered to test case-insensitive
  // matching.
  file.replace(8, 4, "wave");
  TWaveReader reader(Write(file).string());
  ASSERT_EQ(reader.Count(), 2u);
  EXPECT_EQ(std::string(reader.Items(0)->Identify().ArrChar, 4), "LIST");
  // The 12-byte RIFF header plus the 26-byte fmt chunk (8 + 18) put the LIST header at byte 38.
  EXPECT_EQ(reader.Items(0)->Offset(), 12 + 26);
  EXPECT_EQ(reader.Items(0)->Size(), 16);
  EXPECT_NE(dynamic_cast<TOtherChunks*>(reader.Items(1)), nullptr);
  // The junk chunk reports its 3-byte payload, not the pad byte after it.
  EXPECT_EQ(reader.Items(1)->Size(), 3);
  EXPECT_EQ(Channel16(reader, 0), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(WaveReaderFile, ReadsCueFactAndExtensibleFormat) {
  std::string cue = U32(2);
  for (uint32_t point = 1; point <= 2; ++point) {
    // Each cue point is six 32-bit fields: identifier, position, chunk code, two zero fields, and
    // sample offset; point 2 gives 2, 200, "data", 0, 0, 20.
    cue += U32(point) + U32(point * 100) + "data" + U32(0) + U32(0) + U32(point * 10);
  }
  // Format 0xFFFE followed by a 22-byte extension size and 22 extension bytes.
  std::string extensible = FmtPayload(0xFFFE, 1, 16000, 16) + U16(22) + std::string(22, '\x01');
  const std::string file =
      Riff(Chunk("fmt ", extensible) + Chunk("fact", U32(2)) + Chunk("cue ", cue) + Chunk("data", Pcm16({5, 6})));
  TWaveReader reader(Write(file).string());
  EXPECT_EQ(reader.FMTChunk()->ExtraBytes, 22);
  ASSERT_EQ(reader.CuePoints().size(), 2u);
  EXPECT_EQ(reader.CuePoints()[1].Identifier, 2u);
  EXPECT_EQ(reader.CuePoints()[1].Position, 200u);
  EXPECT_EQ(reader.CuePoints()[1].DataChunkID, FourCC("data"));
  EXPECT_EQ(reader.CuePoints()[1].SampleOffset, 20u);
  auto* fact = dynamic_cast<TFactChunk*>(reader.Items(0));
  ASSERT_NE(fact, nullptr);
  // The fact chunk keeps its payload as raw bytes: U32(2) is 2, 0, 0, 0.
  EXPECT_EQ(fact->BytesInChunk, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(Channel16(reader, 0), (std::vector<int16_t>{5, 6}));
}

TEST_F(WaveReaderFile, WaveListFillsSilenceBetweenDataRuns) {
  // Two samples of silence, the data samples 7, 8 and 9, then one more sample of silence: six
  // samples in all.
  const std::string list = Chunk("slnt", U32(2)) + Chunk("data", Pcm16({7, 8, 9})) + Chunk("slnt", U32(1));
  const std::string file = Riff(kMonoFmt + Chunk("wavl", list));
  TWaveReader reader(Write(file).string());
  ASSERT_EQ(reader.Count(), 1u);
  auto* wavl = dynamic_cast<TWavlChunk*>(reader.Items(0));
  ASSERT_NE(wavl, nullptr);
  const TDataChunk& data = wavl->DataChunk();
  ASSERT_EQ(data.SampleCount(), 6u);
  std::vector<int16_t> samples(6);
  // 6 samples × 2 bytes = 12.
  std::memcpy(samples.data(), data.GetChannelData(0), 12);
  EXPECT_EQ(samples, (std::vector<int16_t>{0, 0, 7, 8, 9, 0}));
  // The only data lies inside the wave list, so the reader has no top-level data chunk.
  EXPECT_EQ(reader.DataChunk(), nullptr);
}

TEST_F(WaveReaderFile, DataChunkReadsRawBytesWithinItsBounds) {
  // The data bytes are 01 00 02 00 03 00 04 00: eight in all.
  TWaveReader reader(Write(Riff(kMonoFmt + Chunk("data", Pcm16({1, 2, 3, 4})))).string());
  TDataChunk* data = reader.DataChunk();
  EXPECT_TRUE(data->Eof());
  char buffer[16];
  // Judging by the expected results, the second argument is a start offset and the third a maximum
  // length: from offset 2 only 6 bytes remain, and the first of them is 2.
  EXPECT_EQ(data->ReadData(buffer, 2, 100), 6);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_TRUE(data->Eof());
  data->SetPossition(4);
  EXPECT_EQ(data->Possition(), 4);
  // From position 4, three bytes are read, starting with 3; position 7 of 8 is not yet the end.
  EXPECT_EQ(data->ReadData(buffer, 3), 3);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_FALSE(data->Eof());
  // Offset 8 is the end of the data, so nothing is read.
  EXPECT_EQ(data->ReadData(buffer, 8, 4), 0);
}

// Hostile and malformed files: each ends in a clear error; under the sanitizers none reads out
// of bounds or allocates what the file cannot hold.
struct BadCase {
  const char* name;
  std::string bytes;
  const char* message;
};

class WaveReaderBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WaveReaderBad, FailsWithItsMessage) {
  TempDir dir;
  const auto file = dir / "bad.wav";
  WriteFileBytes(file, GetParam().bytes);
  try {
    TWaveReader reader(file.string());
    FAIL() << "opened";
  } catch (const EWaveError& e) {
    // The message must match exactly; any other exception type escapes the catch, and gtest
    // reports it as a failure.
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// A data chunk of two 16-bit samples: 8 header bytes and 4 payload bytes.
const std::string kData = Chunk("data", Pcm16({1, 2}));

// Each case damages one structure: headers that are missing or cut short, a bit depth of 12, fmt
// chunks too short or with an extension running past the payload, data or wave lists ahead of fmt,
// zero channels, and counts or sizes far larger than the bytes that follow.
INSTANTIATE_TEST_SUITE_P(
    Crafted, WaveReaderBad,
    ::testing::Values(
        BadCase{"empty", "", "Error read RIFF header"},
        BadCase{"not_riff", "RIFX" + U32(4) + "WAVE", "Error read RIFF header"},
        BadCase{"truncated_size", "RIFF\x04", "Error read RIFF header"},
        BadCase{"not_wave", "RIFF" + U32(4) + "AVI ", "Error read WAVE header"},
        BadCase{"bits_12", Riff(Chunk("fmt ", FmtPayload(1, 1, 16000, 12)) + kData), "Invalid SignificantBitPerSample!"},
        BadCase{"fmt_truncated", Riff("fmt " + U32(16) + "\x01\x00\x01\x00"), "Error Message"},
        BadCase{"fmt_too_short", Riff(Chunk("fmt ", std::string(8, '\x01')) + kData), "Error Message"},
        BadCase{"fmt_extra_past_payload", Riff(Chunk("fmt ", FmtPayload(3, 1, 16000, 32) + U16(9000)) + kData),
                "Error Message"},
        BadCase{"data_before_fmt", Riff(kData + kMonoFmt), "Error read data chunk: no format chunk before it"},
        BadCase{"wavl_before_fmt", Riff(Chunk("wavl", Chunk("slnt", U32(1)))),
                "Error read wave list chunk: no format chunk before it"},
        BadCase{"no_channels", Riff(Chunk("fmt ", FmtPayload(1, 0, 16000, 16)) + kData), "Invalid NumberOfChannels!"},
        BadCase{"cue_count_in_billions", Riff(kMonoFmt + Chunk("cue ", U32(2000000000) + std::string(24, 'x')) + kData),
                "Error read cue chunk"},
        BadCase{"cue_truncated", Riff(kMonoFmt + "cue " + U32(28) + U32(1) + "abc"), "Error read cue chunk"},
        BadCase{"fact_size_overflows", Riff(kMonoFmt + "fact" + U32(0xFFFFFFF0u) + "abcd"), "Error Message"},
        BadCase{"other_size_past_end", Riff(kMonoFmt + "LIST" + U32(0x7FFFFFFFu) + "INFO"), "Error Message"},
        BadCase{"chunk_size_truncated", Riff(kMonoFmt + "LIST\x01"), "Error Message"},
        BadCase{"slnt_in_billions", Riff(kMonoFmt + Chunk("wavl", Chunk("slnt", U32(4000000000u)))), "Error Message"},
        BadCase{"wavl_subchunk_past_list", Riff(kMonoFmt + Chunk("wavl", "data" + U32(1000) + "ab")),
                "Error Message"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Opening a path that does not exist must fail with the system's reason in the message, here "No
// such file".
TEST(WaveReader, MissingFileFailsWithTheSystemReason) {
  try {
    TWaveReader reader("/nonexistent/recording.wav");
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace lumenote
