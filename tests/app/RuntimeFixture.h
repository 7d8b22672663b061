#pragma once
// A runtime folder prepared by the real lumenote-runtime tool, the generated test models placed
// in it, and a guard that makes a folder the working directory for one test.

#include "tests/common/TestSupport.h"

#include <filesystem>
#include <string>

namespace lumenote::test {

std::filesystem::path RuntimeTool();
std::filesystem::path ProgramBinary();

// Runs lumenote-runtime on root; returns its exit code and fills output with what it printed.
int PrepareRuntime(const std::filesystem::path& root, std::string* output = nullptr);

// Links the generated models where the program looks for its models: the small random-weight
// whisper model as the speech model, a small random-weight NLLB folder and its tokenizer as the
// translation model. Both load for real, so start-up goes past the model checks and loads.
void PlaceGeneratedModels(const std::filesystem::path& root);

class TWorkingDirectory {
 public:
  explicit TWorkingDirectory(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TWorkingDirectory() { std::filesystem::current_path(previous_); }
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace lumenote::test
