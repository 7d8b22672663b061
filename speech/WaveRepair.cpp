/*
 * Fixes, in place, the sizes in the header of a WAV file whose writer never finished. The chunks
 * are walked from the RIFF header to "data", and the block alignment is taken from "fmt " on the
 * way. A data size that fits the file leaves it unchanged (wrWhole); otherwise the data and RIFF
 * sizes are rewritten from the file length and flushed (wrRepaired). Unparsable files give
 * wrNotWave, and failing system calls give wrFailed.
 */
#include "speech/WaveRepair.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenote {
namespace {

// The largest 32-bit chunk size; as a data size it counts as unfinished.
constexpr uint64_t kMaxChunkSize = 0xFFFFFFFFull;
constexpr uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr uint64_t kChunkHeaderBytes = 8;  // code, size
constexpr uint64_t kRiffSizeOffset = 4;  // where the RIFF size stands

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::array<uint8_t, 4> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Closes the descriptor on every exit.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, std::size_t size) {
  // Reads at an absolute offset without moving the file position; a short read counts as a
  // failure.
  return pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool WriteLe32At(int fd, uint64_t offset, uint32_t value) {
  const auto bytes = Le32(value);
  return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
}

TWaveRepair Failed(const std::filesystem::path& file, const char* what) {
  TWaveRepair result;
  result.Result = TWaveRepair::wrFailed;
  result.Error = std::string(what) + " \"" + file.string() + "\": " + std::strerror(errno);
  return result;
}

}  // namespace

TWaveRepair RepairWaveFile(const std::filesystem::path& file) {
  // Opened for writing as well, since a repair rewrites the header in place.
  TFileDescriptor fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.Get() < 0) return Failed(file, "Cannot open");
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return Failed(file, "Cannot read");
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

  TWaveRepair result;
  // Every early return below reports a file that is not a usable WAV.
  result.Result = TWaveRepair::wrNotWave;
  uint8_t header[kRiffHeaderBytes];
  if (!ReadAt(fd.Get(), 0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return result;
  }

  // Walk the chunks up to "data"; every chunk before it must lie whole inside the file.
  uint32_t blockAlign = 0;
  uint64_t position = kRiffHeaderBytes;
  while (true) {
    uint8_t chunk[kChunkHeaderBytes];
    if (!ReadAt(fd.Get(), position, chunk, sizeof chunk)) return result;
    const uint64_t size = ReadLe32(chunk + 4);
    const uint64_t payload = position + kChunkHeaderBytes;
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (blockAlign == 0 || payload > fileSize) return result;  // no "fmt " before the samples
      const uint64_t remaining = fileSize - payload;
      // A size that fits the file was written by a writer that finished (chunks may follow
      // the samples); the placeholder of an unfinished one, or a size past the end, does not.
      const bool finished = size != kMaxChunkSize && size <= remaining && (size > 0 || remaining == 0);
      if (finished) {
        // A trailing partial frame is not counted; e.g. size 1003 with blockAlign 4 gives 1000.
        result.AudioBytes = size - size % blockAlign;
        result.Result = TWaveRepair::wrWhole;
        return result;
      }
      // Data past 4 GiB minus 1 cannot be described by a 32-bit size.
      const uint64_t available = std::min(remaining, kMaxChunkSize);
      const uint64_t whole = available - available % blockAlign;
      // The RIFF size counts from byte 8 to the end of the whole frames; e.g. payload 44 and 1000
      // bytes give 1036.
      const uint64_t riffSize = std::min(payload + whole - kChunkHeaderBytes, kMaxChunkSize);
      result.AudioBytes = whole;
      if (!WriteLe32At(fd.Get(), payload - 4, static_cast<uint32_t>(whole)) ||
          !WriteLe32At(fd.Get(), kRiffSizeOffset, static_cast<uint32_t>(riffSize)) || fsync(fd.Get()) != 0) {
        return Failed(file, "Cannot write");
      }
      result.Result = TWaveRepair::wrRepaired;
      return result;
    }
    // A chunk before the samples that runs past the end means the file cannot be walked.
    if (payload + size > fileSize) return result;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < sizeof format || !ReadAt(fd.Get(), payload, format, sizeof format)) return result;
      // Block align is the little-endian 16-bit field at bytes 12 and 13 of the format payload.
      blockAlign = static_cast<uint32_t>(format[12]) | (static_cast<uint32_t>(format[13]) << 8);
      if (blockAlign == 0) return result;
    }
    position = payload + size + (size & 1);  // chunks are padded to an even length
  }
}

}  // namespace lumenote
