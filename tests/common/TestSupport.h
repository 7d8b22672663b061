#pragma once
// Paths and small fixtures shared by the test suites.

#include <filesystem>
#include <string>

namespace lumenote::test {

// The source tree, the build tree, and the cache outside the tree that holds generated models
// and media (created on first use).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path CacheDir();
// whisper.cpp's source folder from the set-up's cache (samples/jfk.mp3 lives there).
std::filesystem::path WhisperSourceDir();

// A fresh empty folder for one test, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// Runs a shell command; returns its exit status and, when wanted, what it printed on stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace lumenote::test
