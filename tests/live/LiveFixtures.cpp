/*
 * Provides the helpers the live test suites share. They install a fresh catalogue as the global
 * data module with the generated NLLB model, capture standard error through googletest's capture,
 * and switch the working directory for a scope. They also wait while serving the UI thread, and
 * read the sizes and format of a WAV file. The installers and the directory switch undo their
 * change in their destructors, so each must live exactly as long as the state it sets.
 */
#include "tests/live/LiveFixtures.h"

#include "platform/UiThread.h"
#include "tests/translate/GeneratedModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace lumenote::test {

// The order matters here: the tables are created before the module opens the database, and the
// models are set before the module is published with SetDmApp.
TInstalledCatalogue::TInstalledCatalogue() {
  const auto database = FDir / "Lumenote.sqlite";
  CreateCatalogueTables(database);
  FModule = std::make_unique<TdmApp>(database);
  FModule->DataModuleCreate();
  const TGeneratedModel model = GeneratedNllbModel("int8");
  FModule->transLang.SetModel(model.folder.string());
  FModule->transLang.SetSpmModel(model.spm.string());
  SetDmApp(FModule.get());
}

// The global is cleared in the destructor body, which runs before the members are destroyed.
// FModule, declared after FDir, is destroyed first, so the module goes before its folder.
TInstalledCatalogue::~TInstalledCatalogue() { SetDmApp(nullptr); }

TDebugCapture::TDebugCapture() { ::testing::internal::CaptureStderr(); }

// googletest's stderr capture must be ended exactly once, so the destructor ends it only if
// Lines() has not already done so.
TDebugCapture::~TDebugCapture() {
  if (FCapturing) ::testing::internal::GetCapturedStderr();
}

// Lines() ends the capture and keeps only the lines that start with one of the prefixes. Break
// stops a line that matches two prefixes from being added twice. A second call returns nothing.
std::vector<std::string> TDebugCapture::Lines(const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  if (!FCapturing) return lines;
  FCapturing = false;
  std::istringstream text(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(text, line);) {
    for (const std::string& prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

TWorkingDirectory::TWorkingDirectory(const std::filesystem::path& folder)
    : FPrevious(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

TWorkingDirectory::~TWorkingDirectory() { std::filesystem::current_path(FPrevious); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return ServeUiUntil(done, timeout);
}

namespace {
// Le32 reads a little-endian value from the highest byte down. For example, bytes 10 00 00 00 give
// 16. Casting to unsigned char keeps bytes of 0x80 and above from sign-extending.
uint32_t Le32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
uint16_t Le16(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
}  // namespace

TWavInfo ReadWavInfo(const std::filesystem::path& file) {
  TWavInfo info;
  const std::string bytes = ReadFileBytes(file);
  // A file that is too short, or that lacks the RIFF or WAVE tags, gives the default TWavInfo: all
  // zero and not Complete.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return info;
  // The RIFF size counts everything after its own 8-byte header.
  const bool riffSizeRight = Le32(bytes, 4) == bytes.size() - 8;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = Le32(bytes, at + 4);
    // The fmt fields are read only if the chunk's 16 body bytes are present: channels at offset 2
    // of the body, the rate at offset 4, and the bits per sample at offset 14.
    if (id == "fmt " && at + 8 + 16 <= bytes.size()) {
      info.Channels = Le16(bytes, at + 10);
      info.SampleRate = static_cast<int>(Le32(bytes, at + 12));
      info.BitsPerSample = Le16(bytes, at + 22);
    } else if (id == "data") {
      info.DataBytes = size;
      // The file counts as complete only when the data chunk ends exactly at the end of the file
      // and the RIFF size is right. The sum is widened to 64 bits before the comparison.
      info.Complete = riffSizeRight && at + 8 + uint64_t{size} == bytes.size();
      break;
    }
    // Chunks are padded to an even length, so a 17-byte chunk advances 8 + 17 + 1 = 26 bytes.
    at += 8 + size + (size & 1);
  }
  return info;
}

}  // namespace lumenote::test
