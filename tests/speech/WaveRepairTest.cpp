/*
 * Checks RepairWaveFile against wave files built from one FFmpeg-made tone. Each file is cut where
 * a killed writer would have stopped, and KilledWriter sets both size fields to the placeholder.
 * The tests then check the repaired sizes, the untouched bytes and the length ffprobe reports.
 * Finished files, a file with a trailing chunk, non-wave data and a missing path must come back
 * with the matching result and their bytes unchanged. A sparse file over 4 GiB checks the size
 * cap.
 */
#include "speech/WaveRepair.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace lumenote {
namespace {

using test::ReadFileBytes;
using test::RunCommand;
using test::TempDir;
using test::WriteFileBytes;

// One second of 16 kHz mono 16-bit tone as FFmpeg writes it: RIFF, fmt, LIST, data.
std::string FinishedWave(const TempDir& dir) {
  const auto file = dir / "whole.wav";
  // The exit code is only expected, not asserted, so a failing ffmpeg is reported while the helper
  // still returns what ReadFileBytes gives.
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=d=1:r=16000 -ac 1 "
                       "-ar 16000 -sample_fmt s16 -y '" + file.string() + "'"),
            0);
  return ReadFileBytes(file);
}

void PutLe32(std::string& bytes, std::size_t offset, uint32_t value) {
  // Writes value low byte first; offset + 4 must lie within bytes, as operator[] does no bounds
  // check.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(const std::string& bytes, std::size_t offset) {
  uint32_t value = 0;
  // Each byte passes through uint8_t before widening, so a byte of 0x80 or more is not
  // sign-extended into the high bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

// What a writer killed mid-file leaves: both sizes still the placeholders.
std::string KilledWriter(std::string bytes, std::size_t dataSizeOffset) {
  // Offset 4 is the RIFF size field; dataSizeOffset is the data chunk's own size field.
  PutLe32(bytes, 4, 0xFFFFFFFF);
  PutLe32(bytes, dataSizeOffset, 0xFFFFFFFF);
  return bytes;
}

double ProbedSeconds(const std::filesystem::path& file) {
  std::string out;
  if (RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'", &out) != 0) {
    // -1 can never match an expected duration, so a failed ffprobe shows up as a failed
    // EXPECT_NEAR.
    return -1;
  }
  return std::stod(out);
}

TEST(WaveRepair, AKilledWritersFileGetsSizesFromItsLengthAndWholeFramesOnly) {
  TempDir dir;
  const std::string whole = FinishedWave(dir);
  const std::size_t dataAt = whole.find("data");
  ASSERT_NE(dataAt, std::string::npos);
  // Samples begin after the 4-byte data id and its 4-byte size.
  const std::size_t samplesAt = dataAt + 8;

  struct Case {
    const char* name;
    std::size_t sampleBytes;  // written before the writer died
    uint64_t expectedAudio;
  };
  // Frames are 2 bytes (mono, 16-bit), so 16001 bytes hold 8000 whole frames plus one stray byte,
  // and the repaired data size is 16000.
  for (const Case& c : {Case{"half a second and a stray byte", 16001, 16000},
                        Case{"every sample", 32000, 32000},
                        Case{"no sample at all", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "killed.wav";
    WriteFileBytes(file, KilledWriter(whole.substr(0, samplesAt + c.sampleBytes), dataAt + 4));
    const TWaveRepair repair = RepairWaveFile(file);
    EXPECT_EQ(repair.Result, TWaveRepair::wrRepaired) << repair.Error;
    EXPECT_EQ(repair.AudioBytes, c.expectedAudio);
    const std::string repaired = ReadFileBytes(file);
    EXPECT_EQ(GetLe32(repaired, dataAt + 4), c.expectedAudio);
    // The RIFF size leaves out its own 8-byte header and counts whole frames only: with 16001
    // sample bytes it is samplesAt + 16000 - 8, one less than the file length minus 8.
    EXPECT_EQ(GetLe32(repaired, 4), samplesAt + c.expectedAudio - 8);
    // Only the two size fields changed.
    EXPECT_EQ(repaired.substr(8, dataAt - 4), whole.substr(8, dataAt - 4));
    // The samples are not trimmed: the stray byte stays in the file although the sizes leave it
    // out.
    EXPECT_EQ(repaired.substr(samplesAt), whole.substr(samplesAt, c.sampleBytes));
    if (c.expectedAudio > 0) {
      // At 16 kHz and 2 bytes per sample a second is 32000 bytes, so 16000 bytes probe as 0.5 s;
      // the empty case is not probed.
      EXPECT_NEAR(ProbedSeconds(file), c.expectedAudio / 32000.0, 0.001);
    }
  }
}

TEST(WaveRepair, FinishedFilesAndOtherFilesAreLeftAsTheyAre) {
  TempDir dir;
  const std::string whole = FinishedWave(dir);
  struct Case {
    const char* name;
    std::string bytes;
    TWaveRepair::TResult expected;
  };
  const std::string withTrailingChunk = [&] {
    // A chunk header of size 4 and its 4 payload bytes; the RIFF size is then corrected so the
    // file is a consistent finished wave with a chunk after the samples.
    std::string bytes = whole + "id3 \x04\x00\x00\x00" "abcd";
    PutLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
  }();
  for (const Case& c : {Case{"finished", whole, TWaveRepair::wrWhole},
                        Case{"a chunk after the samples", withTrailingChunk, TWaveRepair::wrWhole},
                        Case{"text", "not a wave file at all", TWaveRepair::wrNotWave},
                        Case{"a header cut inside fmt", whole.substr(0, 20), TWaveRepair::wrNotWave}}) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "other.wav";
    WriteFileBytes(file, c.bytes);
    EXPECT_EQ(RepairWaveFile(file).Result, c.expected);
    EXPECT_EQ(ReadFileBytes(file), c.bytes);
  }
  const TWaveRepair missing = RepairWaveFile(dir / "missing.wav");
  EXPECT_EQ(missing.Result, TWaveRepair::wrFailed);
  // The error text must contain the file's name.
  EXPECT_NE(missing.Error.find("missing.wav"), std::string::npos);
}

TEST(WaveRepair, SizesAreCappedAtTheFormatsLimit) {
  TempDir dir;
  const std::string whole = FinishedWave(dir);
  const std::size_t dataAt = whole.find("data");
  const auto file = dir / "huge.wav";
  WriteFileBytes(file, KilledWriter(whole.substr(0, dataAt + 8), dataAt + 4));
  // A sparse file a little over 4 GiB: no disk space is used for the hole.
  ASSERT_EQ(truncate(file.c_str(), (4LL << 30) + 4096), 0);
  const TWaveRepair repair = RepairWaveFile(file);
  ASSERT_EQ(repair.Result, TWaveRepair::wrRepaired) << repair.Error;
  // The data size stops at 0xFFFFFFFE and the RIFF size at 0xFFFFFFFF instead of wrapping past 32
  // bits.
  EXPECT_EQ(repair.AudioBytes, 0xFFFFFFFEull);
  // Only the header is read back, not the whole 4 GiB file through ReadFileBytes.
  std::string head(dataAt + 8, '\0');
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), in), head.size());
  std::fclose(in);
  EXPECT_EQ(GetLe32(head, dataAt + 4), 0xFFFFFFFEu);
  EXPECT_EQ(GetLe32(head, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace lumenote
