/*
 * Opens a file for reading, notes its length once, and reads little-endian integers from the
 * current position; the fixed-width reads build on ReadExact, so a short read answers false
 * instead of a partial value.
 */
#include "speech/WaveStream.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumenote {

// The size is found by seeking to the end and taking the position there, then the stream is
// rewound to the start.
TWaveStream::TWaveStream(const std::string& fileName) : FFile(std::fopen(fileName.c_str(), "rb")) {
  if (!FFile) {
    throw std::runtime_error("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  }
  if (fseeko(FFile.get(), 0, SEEK_END) != 0) throw std::runtime_error("Cannot seek in \"" + fileName + "\"");
  FSize = static_cast<uint64_t>(ftello(FFile.get()));
  fseeko(FFile.get(), 0, SEEK_SET);
}

uint64_t TWaveStream::Position() const { return static_cast<uint64_t>(ftello(FFile.get())); }

void TWaveStream::Seek(uint64_t position) { fseeko(FFile.get(), static_cast<off_t>(position), SEEK_SET); }

uint64_t TWaveStream::Remaining() const {
  const uint64_t position = Position();
  // A position past the recorded size answers 0 rather than wrapping around.
  return position < FSize ? FSize - position : 0;
}

size_t TWaveStream::Read(void* buffer, size_t count) { return std::fread(buffer, 1, count, FFile.get()); }

bool TWaveStream::ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }

bool TWaveStream::ReadU16(uint16_t& value) {
  unsigned char bytes[2];
  if (!ReadExact(bytes, sizeof bytes)) return false;
  // Low byte first: bytes 0x34, 0x12 give 0x1234.
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool TWaveStream::ReadU32(uint32_t& value) {
  unsigned char bytes[4];
  if (!ReadExact(bytes, sizeof bytes)) return false;
  value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
          (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool TWaveStream::ReadI32(int32_t& value) {
  uint32_t raw;
  if (!ReadU32(raw)) return false;
  // The bits are kept as they are: 0xFFFFFFFF becomes -1.
  value = static_cast<int32_t>(raw);
  return true;
}

}  // namespace lumenote
