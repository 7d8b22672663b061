#pragma once
// The chunks of a RIFF/WAVE file. Each chunk class reads itself from the shared stream, which
// stands just after the chunk's 4-byte code when Read() is called; Read() answers false when the
// chunk cannot be read (short file, wrong code, a size the file cannot hold).
//
// Not thread safe: a chunk is read and used by the thread that owns its reader.

#include "speech/WaveStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumenote {

// Failures of the WAV reader, with their messages.
class EWaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A chunk code: four characters as they stand in the file, compared as a little-endian uint32.
union TFourCC {
  uint32_t Int32;
  char ArrChar[4];
  uint8_t ArrByte[4];
};

constexpr uint32_t FourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}

constexpr uint32_t kFmtCode = FourCC("fmt ");
constexpr uint32_t kDataCode = FourCC("data");
constexpr uint32_t kCueCode = FourCC("cue ");
constexpr uint32_t kFactCode = FourCC("fact");
constexpr uint32_t kWavlCode = FourCC("wavl");
constexpr uint32_t kSlntCode = FourCC("slnt");

class THeaderChunk {
 public:
  // A chunk whose code is known in advance (checked on reading)...
  THeaderChunk(TWaveStream* stream, uint32_t code);
  // ... or one that takes the code it finds.
  explicit THeaderChunk(TWaveStream* stream);
  virtual ~THeaderChunk() = default;
  THeaderChunk(const THeaderChunk&) = delete;
  THeaderChunk& operator=(const THeaderChunk&) = delete;

  virtual bool Read();

  TWaveStream* IOStream() const { return FStream; }
  int64_t Offset() const { return FOffset; }
  TFourCC Identify() const { return FIdentify; }
  int64_t Size() const { return FSize; }
  void SetSize(int64_t value) { FSize = value; }
  // File position just after the payload (before any pad byte).
  uint64_t PayloadEnd() const { return static_cast<uint64_t>(FOffset) + 8 + static_cast<uint64_t>(FSize); }

 protected:
  TWaveStream* FStream;  // shared with the reader, not owned

 private:
  int64_t FOffset = 0;
  TFourCC FIdentify{};
  bool FCodeKnown;
  int64_t FSize = 0;
};

class TChunk : public THeaderChunk {
 public:
  TChunk(TWaveStream* stream, TChunk* owner) : THeaderChunk(stream), FOwner(owner) {}
  TChunk(TWaveStream* stream, uint32_t code) : THeaderChunk(stream, code) {}
  TChunk* Owner() const { return FOwner; }

 private:
  TChunk* FOwner = nullptr;
};

class TFMTChunk : public TChunk {
 public:
  explicit TFMTChunk(TWaveStream* stream) : TChunk(stream, kFmtCode) {}
  bool Read() override;

  uint16_t CompressionCode = 0;
  uint16_t NumberOfChannels = 0;
  uint32_t SampleRate = 0;
  uint32_t AverageSamplePerSecond = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t ExtraBytes = 0;
};

class TDataChunk : public TChunk {
 public:
  TDataChunk(TWaveStream* stream, int bitsPerSample, int numberOfChannel);
  // Reads the header and every sample to the end of the file.
  bool Read() override;

  int BitsPerSample() const { return FBitsPerSample; }
  int NumberOfChannel() const { return FNumberOfChannel; }
  uint32_t SampleCount() const { return FSampleCount; }
  int64_t DataOffset() const { return FDataOffset; }
  // SampleCount samples of BitsPerSample / 8 bytes each, as stored in the file.
  const uint8_t* GetChannelData(int index) const;

  int64_t Possition() const;
  void SetPossition(int64_t value);
  int64_t ReadData(void* buffer, int64_t size);
  int64_t ReadData(void* buffer, int64_t offset, int64_t size);
  bool Eof() const;

  // Used by the wave list: appends interleaved frames read from the stream, or silence.
  bool AppendFrames(uint64_t frameCount);
  bool AppendSilence(uint64_t frameCount);

 private:
  int BytesPerSample() const { return FBitsPerSample / 8; }
  bool Reserve(uint64_t frameCount);
  void Deinterleave(const uint8_t* block, uint32_t frames);

  int FBitsPerSample;
  int FNumberOfChannel;
  std::vector<std::vector<uint8_t>> FChannels;
  int64_t FDataOffset = 0;
  uint32_t FSampleCount = 0;
  bool FRead = false;
};

struct TCuePoint {
  virtual ~TCuePoint() = default;
  virtual bool Read(TWaveStream& stream);

  uint32_t Identifier = 0;
  uint32_t Position = 0;
  uint32_t DataChunkID = 0;
  uint32_t ChunkStart = 0;
  uint32_t BlockStart = 0;
  uint32_t SampleOffset = 0;
};

class TCueChunk : public TChunk {
 public:
  explicit TCueChunk(TWaveStream* stream) : TChunk(stream, kCueCode) {}
  bool Read() override;
  std::vector<TCuePoint> CuePointCollection;
};

class TFactChunk : public TChunk {
 public:
  explicit TFactChunk(TWaveStream* stream) : TChunk(stream, kFactCode) {}
  bool Read() override;
  std::vector<uint8_t> BytesInChunk;
};

class TSlntChunk : public TChunk {
 public:
  explicit TSlntChunk(TWaveStream* stream) : TChunk(stream, kSlntCode) {}
  bool Read() override;
  uint32_t Length = 0;
};

// A wave list: "slnt" runs of silence alternating with "data" runs, gathered into one data chunk.
class TWavlChunk : public TChunk {
 public:
  TWavlChunk(TWaveStream* stream, int bitsPerSample, int numberOfChannel);
  bool Read() override;
  const TDataChunk& DataChunk() const { return FData; }

 private:
  bool ReadSubchunk();
  int FBitsPerSample;
  int FNumberOfChannel;
  TDataChunk FData;
};

class TOtherChunks : public TChunk {
 public:
  explicit TOtherChunks(TWaveStream* stream) : TChunk(stream, nullptr) {}
  bool Read() override;
};

}  // namespace lumenote
