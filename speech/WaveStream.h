#pragma once
// A read-only file stream with the little-endian reads the WAV reader needs. Not thread safe:
// one reader owns it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lumenote {

class TWaveStream {
 public:
  // Opens the file read-only; throws std::runtime_error with the system's reason on failure.
  explicit TWaveStream(const std::string& fileName);

  uint64_t Size() const { return FSize; }
  uint64_t Position() const;
  void Seek(uint64_t position);
  uint64_t Remaining() const;

  // Reads up to count bytes; returns how many were read.
  size_t Read(void* buffer, size_t count);
  // Reads exactly count bytes; false (position undefined) when the file ends first.
  bool ReadExact(void* buffer, size_t count);
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> FFile;
  uint64_t FSize = 0;
};

}  // namespace lumenote
