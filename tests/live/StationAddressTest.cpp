// A station address is one input of the live and recording jobs, whatever it holds: the argument
// vector the transcoder receives has it as one argument, byte for byte, and the real transcoder
// opens exactly that file and writes only the job's own output.
#include "app/live/LiveSession.h"

#include "media/converter/ConvertArguments.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const char* const kRecordingFile = "../Recordings/Radio20260304_050607.wav";

struct TJob {
  const char* name;
  std::string output;
};
const TJob kJobs[] = {{"live", kCaptureFile}, {"recording", kRecordingFile}};

Args JobVector(const std::string& address, const std::string& output) {
  TAVConverter converter;
  ConfigureConverter(converter, address, output);
  return SplitArguments(BuildArguments(converter.ConvertOptions(), converter.InputFiles(), converter.OutputFiles()));
}

Args Expected(const std::string& address, const std::string& output) {
  return {"Converer.exe", "-t", "9223372036854", "-i", address, "-ac", "1", "-ar", "16000", "-sample_fmt", "s16",
          output};
}

TEST(StationAddress, EveryAddressIsOneInputArgumentOfTheLiveAndRecordingJobs) {
  const std::string addresses[] = {
      "http://radio.example/live.mp3",  // an ordinary address: the vector as it always was
      "http://127.0.0.1:8000/s.mp3\" -f wav -y \"../Data/victim.bin",
      "http://h/\"\"doubled\"\"",
      "\"",
      "http://h/a\"",
      "C:\\radio\\",
      "http://h/my station.mp3",
      " http://h/padded ",
      "-f wav",
      "-y",
      "http://h/a\nb",
      "http://h/a\r\n-f wav c",
      "http://h/\xE3\x83\xA9\xE3\x82\xB8\xE3\x82\xAA/caf\xC3\xA9.mp3",
  };
  for (const TJob& job : kJobs) {
    for (const std::string& address : addresses) {
      EXPECT_EQ(JobVector(address, job.output), Expected(address, job.output)) << job.name << ": [" << address << "]";
    }
  }
}

TEST(StationAddress, ABlankAddressStartsNoJob) {
  for (const char* address : {"", "   ", "\n", "\t\r\n"}) {
    TAVConverter converter;
    try {
      StartConverter(converter, address, kCaptureFile);
      ADD_FAILURE() << "started for [" << address << "]";
    } catch (const EAVConvertError& error) {
      EXPECT_STREQ(error.what(), "The station has no address");
    }
    EXPECT_EQ(converter.State(), csNone);
  }
}

std::set<std::string> FilesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

// Local files named like hostile addresses, decoded by both jobs in a folder of their own: each
// job reads its input whole (the name reached the transcoder unchanged) and leaves exactly its
// output beside the inputs.
TEST(StationAddress, TheTranscoderOpensTheNamedFileAndWritesOnlyTheJobsOutput) {
  const std::string names[] = {
      "s.wav\" -f wav -y \"victim.bin",
      "\"\"doubled\"\".wav",
      "trailing\\",
      "my station.wav",
      "-f wav",
      "new\nline.wav",
      "\xE3\x83\xA9\xE3\x82\xB8\xE3\x82\xAA caf\xC3\xA9.wav",
  };
  const std::string speech = test::ReadFileBytes(test::SpeechWav16kMono());
  const double seconds = test::ReadWavInfo(test::SpeechWav16kMono()).Seconds();
  for (const TJob& job : kJobs) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(job.name) + ": [" + name + "]");
      test::TempDir root;
      std::filesystem::create_directories(root / "bin");
      std::filesystem::create_directories(root / "Recordings");
      test::WriteFileBytes(root / "bin" / name, speech);
      const std::set<std::string> before = FilesIn(root.path());
      {
        test::TWorkingDirectory cwd(root / "bin");
        TAVConverter converter;
        StartConverter(converter, name, job.output);
        ASSERT_TRUE(test::WaitFor([&] { return converter.State() == csNone; }, 60s));
        EXPECT_EQ(converter.LastErrorMessage(), "");
      }
      std::set<std::string> expected = before;
      const std::string output = std::filesystem::path("bin") / job.output;
      expected.insert(std::filesystem::path(output).lexically_normal().string());
      EXPECT_EQ(FilesIn(root.path()), expected);
      EXPECT_EQ(test::ReadFileBytes(root / "bin" / name), speech) << "the input is only read";
      const test::TWavInfo wav = test::ReadWavInfo((root / "bin" / job.output).lexically_normal());
      EXPECT_TRUE(wav.Complete);
      EXPECT_NEAR(wav.Seconds(), seconds, 0.1);
    }
  }
}

}  // namespace
}  // namespace lumenote
