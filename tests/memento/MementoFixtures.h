#pragma once
// The runtime folder a memento run works in, its recordings, and the screenshots of the suite.

#include "store/DataModule.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

namespace lumenote::test {

// A runtime folder prepared by the real lumenote-runtime tool (stations, still pictures, the
// catalogue), with the generated whisper model as "Model/ggml-base.bin", the working directory
// set to its bin/ and a data module installed whose translator runs the generated NLLB model.
class TMementoRuntime {
 public:
  TMementoRuntime();
  ~TMementoRuntime();
  TMementoRuntime(const TMementoRuntime&) = delete;
  TMementoRuntime& operator=(const TMementoRuntime&) = delete;

  const std::filesystem::path& Root() const { return FRoot; }
  TdmApp& DataModule() { return *FDataModule; }
  // Activates the translator with the generated model (English to Chinese).
  void ActivateTranslator();

 private:
  std::filesystem::path FRoot;
  std::filesystem::path FPreviousDirectory;
  std::unique_ptr<TdmApp> FDataModule;
};

// seconds of the local test station's speech source as a 16 kHz mono 16-bit WAV, made once by
// Debian's ffmpeg into the cache.
std::filesystem::path StationRecording(int seconds);

}  // namespace lumenote::test
