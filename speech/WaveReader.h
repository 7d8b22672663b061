#pragma once
// Reads a whole RIFF/WAVE file when constructed: the format chunk, every sample of the data chunk
// split into one buffer per channel, the cue points, and an entry for every other chunk.
// Failures throw EWaveError (or std::runtime_error when the file cannot be opened); nothing is
// left half built.
//
// Not thread safe: one thread owns a reader.

#include "speech/WaveChunks.h"

#include <memory>
#include <string>
#include <vector>

namespace lumenote {

// The cue, fact, wave-list and other chunks in file order; owns them.
class TChunkCollection {
 public:
  virtual ~TChunkCollection() = default;
  size_t Count() const { return FItems.size(); }
  TChunk* Items(size_t index) const { return FItems.at(index).get(); }
  void Add(std::unique_ptr<TChunk> chunk) { FItems.push_back(std::move(chunk)); }

 private:
  std::vector<std::unique_ptr<TChunk>> FItems;
};

class TWaveReader : public TChunkCollection {
 public:
  explicit TWaveReader(const std::string& fileName);
  TWaveReader(const TWaveReader&) = delete;
  TWaveReader& operator=(const TWaveReader&) = delete;

  uint16_t BitsPerSample() const;
  int32_t NumberOfChannel() const;
  int32_t SampleRate() const;
  int32_t AverageSamplePerSecond() const;
  uint16_t BlockAlign() const;

  TFMTChunk* FMTChunk() const { return FFmt.get(); }
  TDataChunk* DataChunk() const { return FData.get(); }
  const std::vector<TCuePoint>& CuePoints() const;

 private:
  void ReadHeader();
  void ReadChunks();
  void ReadChunk(uint32_t code);
  void RequireFormat(const char* what) const;
  static void Check(bool ok, const char* message);

  std::unique_ptr<TWaveStream> FStream;
  std::unique_ptr<TFMTChunk> FFmt;
  std::unique_ptr<TDataChunk> FData;
  TCueChunk* FCue = nullptr;  // the last cue chunk, owned by the collection
};

}  // namespace lumenote
