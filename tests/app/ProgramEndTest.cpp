// The program ended from outside while it records, run as a child process in a prepared runtime
// folder with the local test station: a termination signal (with other windows open over the
// main window too), a lost display, and a kill whose unfinished recording the next start
// completes and lists.
#include "app/FormMain.h"
#include "nlohmann/json.hpp"
#include "platform/RuntimeFiles.h"
#include "store/DataModule.h"
#include "tests/app/ChildProgram.h"
#include "tests/app/WindowFixture.h"
#include "tests/speech/SpeechFixtures.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the sanitizer build starts slowly on two shared cores. The time an ending takes is
// the figure the program prints, not a bound here.
constexpr auto kHangLimit = 120s;
constexpr uint64_t kBytesPerSecond = 16000 * 2;  // 16 kHz mono 16-bit

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Where a RIFF WAVE file's "data" chunk starts and how long its header says it is.
struct TDataChunk {
  size_t offset = 0;  // 0: none found
  uint64_t size = 0;
};

TDataChunk FindDataChunk(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = U32At(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) return {at + 8, size};
    at += 8 + size + (size % 2);
  }
  return {};
}

// A figure the program prints at its end: the milliseconds after lead, as in "shutdown: ended
// <ms> ms after signal <n>" or "shutdown: finished <ms> ms after exit()"; empty when missing.
std::string ShutdownMilliseconds(const std::string& errors, const std::string& lead) {
  const auto at = errors.find(lead);
  if (at == std::string::npos) return {};
  const auto digits = errors.find_first_not_of("0123456789", at + lead.size());
  return errors.substr(at + lead.size(), digits - at - lead.size());
}

class ProgramEndTest : public test::MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    station_ = new TLocalStation();
    station_->Start();
  }
  static void TearDownTestSuite() {
    delete station_;
    station_ = nullptr;
  }

  void SetUp() override {
    MainWindowTest::SetUp();
    nlohmann::json directory = nlohmann::json::array();
    directory.push_back({{"name", "Speech"},
                         {"image", (root_ / "Data" / "station-npr.png").string()},
                         {"url", station_->Mp3Url()}});
    test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
  }

  static fs::path DrivenProgram() { return test::BinaryDir() / "tests" / "app" / "lumenote_driven"; }

  // The driven program (tests/app/DrivenProgram.cpp) in the runtime folder, doing steps.
  std::unique_ptr<test::TChildProgram> Start(const std::vector<std::string>& steps,
                                             std::vector<std::string> environment = {}) {
    environment.push_back("SDL_DISKAUDIOFILE=" + (root_ / "device.raw").string());
    return std::make_unique<test::TChildProgram>(DrivenProgram(), steps, root_ / "bin", environment);
  }

  // The recording the program announces, once its file holds a second of audio: its path as the
  // program wrote it (relative to bin/, the working directory here too), or empty.
  static std::string WaitForRecording(test::TChildProgram& program) {
    const auto file = program.WaitForLine("recording ", kHangLimit);
    if (!file) return {};
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    std::error_code missing;
    while (fs::file_size(*file, missing) < 44 + kBytesPerSecond || missing) {
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(50ms);
    }
    return *file;
  }

  static bool Listed(const std::string& file) {
    TdmApp catalogue(kCatalogueFile);
    for (const TRecordingRow& row : catalogue.QueryRecordings()) {
      if (row.filename == file) return true;
    }
    return false;
  }

  // The file's header counts every sample written, and its row is finished.
  static void ExpectWholeAndListed(const std::string& file) {
    const std::string bytes = test::ReadFileBytes(file);
    const TDataChunk data = FindDataChunk(bytes);
    ASSERT_NE(data.offset, 0u) << file;
    EXPECT_EQ(data.offset + data.size, bytes.size()) << "the header counts every sample";
    EXPECT_GE(data.size, kBytesPerSecond);
    EXPECT_TRUE(Listed(file)) << file;
  }

  // A finished recording and a clip, for the windows that open from the two lists.
  void AddRecordingAndClip() {
    const fs::path wave = root_ / "Recordings" / "Seed.wav";
    // Long enough that the wizard is still transcribing it when the signal comes.
    fs::copy_file(test::SpeechWav16kLong(), wave);
    TdmApp catalogue(kCatalogueFile);
    catalogue.FinishRecording(catalogue.InsertRecording("Seed", "../Recordings/Seed.wav"));
    catalogue.InsertClip("Seed", "../Recordings/Seed.wav", 0, Now());
  }

  static TLocalStation* station_;
};
TLocalStation* ProgramEndTest::station_ = nullptr;

TEST_F(ProgramEndTest, ATerminationSignalEndsItAsTheCloseBoxDoesWhateverWindowIsOpen) {
  AddRecordingAndClip();
  const struct {
    const char* name;
    std::vector<std::string> windows;
    int signal;
  } cases[] = {
      {"main_window", {}, SIGTERM},
      {"message_box", {"message"}, SIGINT},
      {"wizard_under_a_message_box", {"wizard", "message"}, SIGHUP},
      {"wizard_transcribing", {"wizard", "transcribe"}, SIGTERM},
      {"clip_player", {"player"}, SIGTERM},
      {"station_editor", {"editor"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps{"record"};
    steps.insert(steps.end(), c.windows.begin(), c.windows.end());
    auto program = Start(steps);
    const std::string file = WaitForRecording(*program);
    ASSERT_FALSE(file.empty()) << program->ErrorOutput();
    for (const std::string& window : c.windows) {
      const std::string line = window == "transcribe" ? "transcribing" : "open " + window;
      ASSERT_TRUE(program->WaitForLine(line, kHangLimit)) << program->ErrorOutput();
    }
    program->Signal(c.signal);
    const auto status = program->Wait(kHangLimit);
    ASSERT_TRUE(status) << "still running after the signal\n" << program->ErrorOutput();
    const std::string errors = program->ErrorOutput();
    EXPECT_EQ(test::DescribeWaitStatus(*status), "exited with 0") << errors;
    ExpectWholeAndListed(file);
    const std::string took = ShutdownMilliseconds(errors, "shutdown: ended ");
    EXPECT_FALSE(took.empty()) << errors;
    RecordProperty(std::string("ShutdownMs_") + c.name, took);
    std::cout << "ended " << took << " ms after the signal (" << c.name << ")\n";
  }
}

TEST_F(ProgramEndTest, ALostDisplayEndsItWithTheRecordingFinished) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  test::TChildProgram display("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                              root_.path());
  const auto number = display.WaitForLine("", 30s);
  ASSERT_TRUE(number) << display.ErrorOutput();
  auto program = Start({"record"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + *number});
  const std::string file = WaitForRecording(*program);
  ASSERT_FALSE(file.empty()) << program->ErrorOutput();

  display.Signal(SIGTERM);  // the server goes, and its clients lose their connection
  const auto status = program->Wait(kHangLimit);
  ASSERT_TRUE(status) << "still running without its display\n" << program->ErrorOutput();
  const std::string errors = program->ErrorOutput();
  // Qt's X11 plugin ends the process with exit(1): no crash, no hang on the way.
  EXPECT_EQ(test::DescribeWaitStatus(*status), "exited with 1") << errors;
  const std::string took = ShutdownMilliseconds(errors, "shutdown: finished ");
  EXPECT_FALSE(took.empty()) << "the window's shutdown did not run\n" << errors;
  RecordProperty("ShutdownMs", took);
  std::cout << "finished " << took << " ms after exit()\n";
  ExpectWholeAndListed(file);
}

TEST_F(ProgramEndTest, ARecordingCutOffByAKillIsCompletedAndListedAtTheNextStart) {
  auto program = Start({"record"});
  const std::string file = WaitForRecording(*program);
  ASSERT_FALSE(file.empty()) << program->ErrorOutput();
  program->Signal(SIGKILL);
  ASSERT_TRUE(program->Wait(kHangLimit));
  const std::string cut = test::ReadFileBytes(file);
  const TDataChunk cutData = FindDataChunk(cut);
  ASSERT_NE(cutData.offset, 0u);
  ASSERT_NE(cutData.offset + cutData.size, cut.size()) << "the kill left the header as it was at the start";

  // Rows a kill leaves that have nothing to list, or a file the program must not touch.
  const std::string header = cut.substr(0, cutData.offset);
  const std::string notWave = "not a wave file, but a recording's name";
  test::WriteFileBytes("../Recordings/NoAudio.wav", header);
  test::WriteFileBytes("../Recordings/NotWave.wav", notWave);
  test::WriteFileBytes("../Data/Outside.wav", cut);
  {
    TdmApp catalogue(kCatalogueFile);
    for (const char* name : {"NoAudio", "Missing", "NotWave"}) {
      catalogue.InsertRecording(name, std::string("../Recordings/") + name + ".wav");
    }
    catalogue.InsertRecording("Outside", "../Recordings/../Data/Outside.wav");
  }

  TFormMain& form = CreateWindow();  // waits until the lists are in
  ASSERT_EQ(form.RecordingList().size(), 1u);
  const TRecording& listed = *form.RecordingList()[0];
  EXPECT_EQ(listed.FileName(), file);
  const std::string repaired = test::ReadFileBytes(file);
  const TDataChunk data = FindDataChunk(repaired);
  EXPECT_EQ(repaired.size(), cut.size()) << "only the header changes";
  EXPECT_EQ(data.size, (repaired.size() - data.offset) / 2 * 2);
  EXPECT_NEAR(listed.AudioDuration(), static_cast<double>(data.size) / kBytesPerSecond, 0.01);
  EXPECT_EQ(dmApp().QueryUnfinishedRecordings().size(), 4u);
  EXPECT_EQ(test::ReadFileBytes("../Recordings/NotWave.wav"), notWave);
  EXPECT_EQ(test::ReadFileBytes("../Data/Outside.wav"), cut);
}

}  // namespace
}  // namespace lumenote
