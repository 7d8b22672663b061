/*
 * Builds a TWaveReader by opening the file, checking the RIFF/WAVE header and walking the chunks
 * in file order. ReadChunk dispatches on each code: the format and data chunks go to their own
 * members, and every other chunk is read and added to the collection, with the cue chunk also
 * remembered for CuePoints. Data and wave list chunks take their sample layout from an earlier
 * format chunk. Any failure throws out of the constructor.
 */
#include "speech/WaveReader.h"

#include "platform/DebugOutput.h"

#include <algorithm>
#include <strings.h>

namespace lumenote {
namespace {

// Compares exactly 4 bytes without ASCII case, so "riff" passes too; the arrays need no
// terminator.
bool SameCodeIgnoringCase(const char (&bytes)[4], const char* code) {
  return strncasecmp(bytes, code, 4) == 0;
}

// An empty list that outlives every call, so CuePoints can return a reference when there is no cue
// chunk.
const std::vector<TCuePoint>& NoCuePoints() {
  static const std::vector<TCuePoint> none;
  return none;
}

}  // namespace

TWaveReader::TWaveReader(const std::string& fileName) : FStream(std::make_unique<TWaveStream>(fileName)) {
  ReadHeader();
  ReadChunks();
}

void TWaveReader::Check(bool ok, const char* message) {
  if (!ok) throw EWaveError(message);
}

void TWaveReader::ReadHeader() {
  char riff[4];
  Check(FStream->ReadExact(riff, 4) && SameCodeIgnoringCase(riff, "RIFF"), "Error read RIFF header");
  uint32_t size;
  Check(FStream->ReadU32(size), "Error read RIFF header");
  // A wrong RIFF size is only logged; the walk relies on each chunk's own size.
  if (size != FStream->Size() - 8) OutputDebugLine("Invalid Size");
  char wave[4];
  Check(FStream->ReadExact(wave, 4) && SameCodeIgnoringCase(wave, "WAVE"), "Error read WAVE header");
}

void TWaveReader::ReadChunks() {
  // Fewer than 4 bytes left cannot start a chunk: a stray trailing byte ends the walk.
  while (FStream->Remaining() >= 4) {
    uint32_t code;
    Check(FStream->ReadU32(code), "Error Message");
    ReadChunk(code);
    if (FStream->Position() > FStream->Size()) break;
  }
}

void TWaveReader::RequireFormat(const char* what) const {
  if (!FFmt) throw EWaveError(std::string("Error read ") + what + ": no format chunk before it");
  if (FFmt->NumberOfChannels == 0) throw EWaveError("Invalid NumberOfChannels!");
}

void TWaveReader::ReadChunk(uint32_t code) {
  std::unique_ptr<TChunk> chunk;
  if (code == kFmtCode) {
    // A later format chunk replaces an earlier one.
    FFmt.reset();
    auto fmt = std::make_unique<TFMTChunk>(FStream.get());
    Check(fmt->Read(), "Error Message");
    // Skips the pad byte of an odd size; TFMTChunk::Read has already reached the payload end.
    FStream->Seek(std::min(fmt->PayloadEnd() + (fmt->Size() & 1), FStream->Size()));
    FFmt = std::move(fmt);
    return;
  }
  if (code == kDataCode) {
    RequireFormat("data chunk");
    FData.reset();
    auto data = std::make_unique<TDataChunk>(FStream.get(), FFmt->BitsPerSample, FFmt->NumberOfChannels);
    Check(data->Read(), "Error Message");
    // Because of the seek below, ReadChunks stops after this chunk, and chunks stored after the
    // samples are never read.
    FData = std::move(data);
    // The samples run to the end of the file; bytes of a last partial frame are not chunks.
    FStream->Seek(FStream->Size());
    return;
  }
  if (code == kCueCode) {
    auto cue = std::make_unique<TCueChunk>(FStream.get());
    Check(cue->Read(), "Error read cue chunk");
    // A raw pointer: the collection owns the chunk once it is added below, and a later cue chunk
    // replaces this one.
    FCue = cue.get();
    chunk = std::move(cue);
  } else if (code == kFactCode) {
    chunk = std::make_unique<TFactChunk>(FStream.get());
    Check(chunk->Read(), "Error Message");
  } else if (code == kWavlCode) {
    RequireFormat("wave list chunk");
    chunk = std::make_unique<TWavlChunk>(FStream.get(), FFmt->BitsPerSample, FFmt->NumberOfChannels);
    Check(chunk->Read(), "Error Message");
  } else {
    chunk = std::make_unique<TOtherChunks>(FStream.get());
    Check(chunk->Read(), "Error Message");
  }
  // Whatever a chunk left unread of its payload is skipped, then the pad byte of an odd size.
  const uint64_t next = chunk->PayloadEnd() + (chunk->Size() & 1);
  FStream->Seek(std::min(next, FStream->Size()));
  Add(std::move(chunk));
}

// Format values read as 0 when no format chunk was read.
uint16_t TWaveReader::BitsPerSample() const { return FFmt ? FFmt->BitsPerSample : 0; }
int32_t TWaveReader::NumberOfChannel() const { return FFmt ? FFmt->NumberOfChannels : 0; }
int32_t TWaveReader::SampleRate() const { return FFmt ? static_cast<int32_t>(FFmt->SampleRate) : 0; }
int32_t TWaveReader::AverageSamplePerSecond() const {
  return FFmt ? static_cast<int32_t>(FFmt->AverageSamplePerSecond) : 0;
}
uint16_t TWaveReader::BlockAlign() const { return FFmt ? FFmt->BlockAlign : 0; }

const std::vector<TCuePoint>& TWaveReader::CuePoints() const {
  return FCue ? FCue->CuePointCollection : NoCuePoints();
}

}  // namespace lumenote
