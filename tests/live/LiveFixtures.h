#pragma once
// What the live suites share: a real catalogue installed as the data module, the generated
// whisper and NLLB models, the debug output captured line by line, and a WAV header reader.

#include "store/DataModule.h"
#include "tests/common/TestSupport.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenote::test {

// A catalogue made with CreateCatalogueTables in a temporary folder, installed as dmApp() for
// the object's life, its translator given the generated NLLB model (not yet activated).
class TInstalledCatalogue {
 public:
  TInstalledCatalogue();
  ~TInstalledCatalogue();
  TdmApp& Module() { return *FModule; }
  const std::filesystem::path& Folder() const { return FDir.path(); }

 private:
  TempDir FDir;
  std::unique_ptr<TdmApp> FModule;
};

// Captures what is written to standard error (the debug output) until Lines() is called.
class TDebugCapture {
 public:
  TDebugCapture();
  ~TDebugCapture();
  // The captured lines that start with one of the prefixes, in order; ends the capture.
  std::vector<std::string> Lines(const std::vector<std::string>& prefixes);

 private:
  bool FCapturing = true;
};

// Makes a folder the working directory for the object's life (the program's files are relative).
class TWorkingDirectory {
 public:
  explicit TWorkingDirectory(const std::filesystem::path& folder);
  ~TWorkingDirectory();

 private:
  std::filesystem::path FPrevious;
};

// Serves the UI thread until done() or the timeout; the answer of done().
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The fields of a canonical WAV file, and whether its header states the size of what it holds.
struct TWavInfo {
  bool Complete = false;  // RIFF size and data size agree with the file
  int SampleRate = 0;
  int Channels = 0;
  int BitsPerSample = 0;
  uint64_t DataBytes = 0;
  double Seconds() const { return SampleRate && Channels && BitsPerSample
                                      ? DataBytes / double(SampleRate * Channels * BitsPerSample / 8)
                                      : 0; }
};
TWavInfo ReadWavInfo(const std::filesystem::path& file);

}  // namespace lumenote::test
