/*
 * Reads the chunks of a RIFF/WAVE file from a shared TWaveStream. THeaderChunk::Read steps back
 * over the code the caller consumed and records offset, code and size; each subclass then reads
 * its payload. Declared sizes are checked against the payload end or the bytes left in the file
 * before anything is allocated. AppendFrames splits samples into one buffer per channel for both
 * the data chunk and the wave list, which also expands silence through AppendSilence.
 */
#include "speech/WaveChunks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumenote {
namespace {

// Samples pass through a staging buffer of at most 1024 frames instead of one buffer as large as
// the chunk.
constexpr uint32_t kFramesPerBlock = 1024;
constexpr uint32_t kCuePointBytes = 24;
// A wave list expands runs of silence into memory; a hostile count must not make that unbounded.
constexpr uint64_t kMaxWaveListBytes = uint64_t{1} << 30;

}  // namespace

// ---- THeaderChunk ----------------------------------------------------------------------------

THeaderChunk::THeaderChunk(TWaveStream* stream, uint32_t code) : FStream(stream), FCodeKnown(true) {
  // Kept so that Read can compare it with the code found in the file.
  FIdentify.Int32 = code;
}

THeaderChunk::THeaderChunk(TWaveStream* stream) : FStream(stream), FCodeKnown(false) {}

bool THeaderChunk::Read() {
  // The dispatcher has read the code already: step back over it so that Offset is the chunk's start.
  const uint64_t position = FStream->Position();
  // A position under 4 leaves no room for a code before it.
  if (position < 4) return false;
  FStream->Seek(position - 4);
  FOffset = static_cast<int64_t>(position - 4);
  uint32_t code;
  if (!FStream->ReadU32(code)) return false;
  // Only a chunk built with a known code rejects a different one; the other constructor adopts
  // whatever it reads.
  if (FCodeKnown && code != FIdentify.Int32) return false;
  FIdentify.Int32 = code;
  uint32_t size;
  if (!FStream->ReadU32(size)) return false;
  FSize = size;
  return true;
}

// ---- TFMTChunk -------------------------------------------------------------------------------

bool TFMTChunk::Read() {
  if (!TChunk::Read()) return false;
  if (Size() < 16) return false;
  if (!FStream->ReadU16(CompressionCode) || !FStream->ReadU16(NumberOfChannels) ||
      !FStream->ReadU32(SampleRate) || !FStream->ReadU32(AverageSamplePerSecond) ||
      !FStream->ReadU16(BlockAlign) || !FStream->ReadU16(BitsPerSample)) {
    return false;
  }
  if (BitsPerSample != 8 && BitsPerSample != 16 && BitsPerSample != 24 && BitsPerSample != 32) {
    throw EWaveError("Invalid SignificantBitPerSample!");
  }
  // Some writers give a non-PCM code with a bare 16-byte payload: no extra size to read then.
  if (CompressionCode != 1 && Size() >= 18) {
    if (!FStream->ReadU16(ExtraBytes)) return false;
    // The extra bytes must end within the payload that the size declares.
    if (FStream->Position() + ExtraBytes > PayloadEnd()) return false;
  }
  // Skips the extra bytes and anything else this reader does not use.
  if (PayloadEnd() > FStream->Size()) return false;
  FStream->Seek(PayloadEnd());
  return true;
}

// ---- TDataChunk ------------------------------------------------------------------------------

TDataChunk::TDataChunk(TWaveStream* stream, int bitsPerSample, int numberOfChannel)
    : TChunk(stream, kDataCode),
      FBitsPerSample(bitsPerSample),
      FNumberOfChannel(numberOfChannel),
      FChannels(static_cast<size_t>(numberOfChannel)) {}

bool TDataChunk::Read() {
  if (!TChunk::Read()) return false;
  FDataOffset = static_cast<int64_t>(FStream->Position());
  // The size field is not trusted: a recording that was never closed says 0. The samples run to
  // the end of the file.
  SetSize(static_cast<int64_t>(FStream->Size()) - FDataOffset);
  // Only whole frames are read; e.g. 16-bit stereo gives 4 bytes, so a 1002-byte tail holds 250
  // frames and the last 2 bytes are not read as samples.
  const uint64_t frameBytes = static_cast<uint64_t>(BytesPerSample()) * FNumberOfChannel;
  const uint64_t frames = static_cast<uint64_t>(Size()) / frameBytes;
  FRead = true;
  return AppendFrames(frames);
}

bool TDataChunk::Reserve(uint64_t frameCount) {
  const uint64_t total = FSampleCount + frameCount;
  // SampleCount is a uint32, so a total past its range fails instead of wrapping.
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  // Each channel holds total samples of BytesPerSample bytes.
  for (auto& channel : FChannels) channel.reserve(static_cast<size_t>(total * BytesPerSample()));
  return true;
}

// Copies each frame's samples, channel by channel, to the end of the channel buffers.
void TDataChunk::Deinterleave(const uint8_t* block, uint32_t frames) {
  const size_t bytes = static_cast<size_t>(BytesPerSample());
  const size_t start = static_cast<size_t>(FSampleCount) * bytes;
  // Channels grow once per block; each frame's samples then land at the same index in every
  // channel, e.g. 16-bit stereo bytes L0 L1 R0 R1 go to left and right.
  for (auto& channel : FChannels) channel.resize(start + frames * bytes);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const size_t at = start + frame * bytes;
    for (auto& channel : FChannels) {
      std::memcpy(channel.data() + at, block, bytes);
      block += bytes;
    }
  }
}

bool TDataChunk::AppendFrames(uint64_t frameCount) {
  // The count must fit the bytes left in the stream before anything is reserved, so a huge claimed
  // size fails at once.
  if (frameCount > FStream->Remaining() / (static_cast<uint64_t>(BytesPerSample()) * FNumberOfChannel)) {
    return false;
  }
  if (!Reserve(frameCount)) return false;
  const size_t frameBytes = static_cast<size_t>(BytesPerSample()) * FNumberOfChannel;
  std::vector<uint8_t> block(frameBytes * kFramesPerBlock);
  uint64_t left = frameCount;
  while (left > 0) {
    const auto frames = static_cast<uint32_t>(std::min<uint64_t>(left, kFramesPerBlock));
    if (!FStream->ReadExact(block.data(), frames * frameBytes)) return false;
    Deinterleave(block.data(), frames);
    FSampleCount += frames;
    left -= frames;
  }
  return true;
}

bool TDataChunk::AppendSilence(uint64_t frameCount) {
  // Samples already held plus the new silence, over all channels, must stay within 1 GiB; e.g.
  // 16-bit stereo allows 268,435,456 frames.
  if ((FSampleCount + frameCount) * BytesPerSample() * FNumberOfChannel > kMaxWaveListBytes) return false;
  if (!Reserve(frameCount)) return false;
  // 8-bit PCM is unsigned: its silence is the middle value.
  const uint8_t silent = FBitsPerSample == 8 ? 0x80 : 0x00;
  for (auto& channel : FChannels) channel.insert(channel.end(), frameCount * BytesPerSample(), silent);
  FSampleCount += static_cast<uint32_t>(frameCount);
  return true;
}

const uint8_t* TDataChunk::GetChannelData(int index) const {
  if (index < 0 || index >= FNumberOfChannel) throw EWaveError("Channel index out of range");
  return FChannels[static_cast<size_t>(index)].data();
}

int64_t TDataChunk::Possition() const { return static_cast<int64_t>(FStream->Position()) - FDataOffset; }

void TDataChunk::SetPossition(int64_t value) {
  // Positions are relative to the first sample and clamped to [0, Size].
  FStream->Seek(static_cast<uint64_t>(FDataOffset + std::clamp<int64_t>(value, 0, Size())));
}

int64_t TDataChunk::ReadData(void* buffer, int64_t size) {
  // Nothing is served before Read has set the data offset.
  if (!FRead || size <= 0) return 0;
  const int64_t left = Size() - Possition();
  if (left <= 0) return 0;
  return static_cast<int64_t>(FStream->Read(buffer, static_cast<size_t>(std::min(size, left))));
}

int64_t TDataChunk::ReadData(void* buffer, int64_t offset, int64_t size) {
  // An offset outside the samples reads nothing; it is not clamped the way SetPossition clamps.
  if (!FRead || offset < 0 || offset >= Size()) return 0;
  SetPossition(offset);
  return ReadData(buffer, size);
}

bool TDataChunk::Eof() const { return Possition() >= Size(); }

// ---- cue, fact, slnt, other ------------------------------------------------------------------

bool TCuePoint::Read(TWaveStream& stream) {
  return stream.ReadU32(Identifier) && stream.ReadU32(Position) && stream.ReadU32(DataChunkID) &&
         stream.ReadU32(ChunkStart) && stream.ReadU32(BlockStart) && stream.ReadU32(SampleOffset);
}

bool TCueChunk::Read() {
  if (!TChunk::Read()) return false;
  int32_t count;
  if (!FStream->ReadI32(count)) return false;
  // A zero or negative count is taken as a cue chunk with no points.
  if (count <= 0) return true;
  // The points must fit in the payload and in the file: a claimed count is never trusted.
  const uint64_t bytes = static_cast<uint64_t>(count) * kCuePointBytes;
  // The 4 added bytes are the count field; e.g. a count of 2 needs 48 + 4 = 52 bytes of payload.
  if (bytes + 4 > static_cast<uint64_t>(Size()) || bytes > FStream->Remaining()) return false;
  CuePointCollection.resize(static_cast<size_t>(count));
  for (auto& point : CuePointCollection) {
    if (!point.Read(*FStream)) return false;
  }
  return true;
}

bool TFactChunk::Read() {
  if (!TChunk::Read()) return false;
  if (static_cast<uint64_t>(Size()) > FStream->Remaining()) return false;
  BytesInChunk.resize(static_cast<size_t>(Size()));
  return FStream->ReadExact(BytesInChunk.data(), BytesInChunk.size());
}

// The payload must hold the 4-byte count of silent frames.
bool TSlntChunk::Read() { return TChunk::Read() && Size() >= 4 && FStream->ReadU32(Length); }

bool TOtherChunks::Read() {
  if (!TChunk::Read()) return false;
  // Only the size is checked; the payload is skipped unread.
  if (static_cast<uint64_t>(Size()) > FStream->Remaining()) return false;
  FStream->Seek(PayloadEnd());
  return true;
}

// ---- TWavlChunk ------------------------------------------------------------------------------

TWavlChunk::TWavlChunk(TWaveStream* stream, int bitsPerSample, int numberOfChannel)
    : TChunk(stream, kWavlCode),
      FBitsPerSample(bitsPerSample),
      FNumberOfChannel(numberOfChannel),
      FData(stream, bitsPerSample, numberOfChannel) {}

bool TWavlChunk::Read() {
  if (!TChunk::Read()) return false;
  // The list must end inside the file before any subchunk is read.
  if (PayloadEnd() > FStream->Size()) return false;
  // The walk ends at the end of the list's payload; a subchunk that reaches past it is an error.
  while (FStream->Position() + 8 <= PayloadEnd()) {
    if (!ReadSubchunk()) return false;
  }
  FStream->Seek(PayloadEnd());
  return true;
}

bool TWavlChunk::ReadSubchunk() {
  uint32_t code;
  uint32_t size;
  const uint64_t start = FStream->Position();
  if (!FStream->ReadU32(code) || !FStream->ReadU32(size)) return false;
  const uint64_t end = start + 8 + size;
  if (end > PayloadEnd()) return false;
  if (code == kSlntCode) {
    TSlntChunk silence(FStream);
    // TSlntChunk::Read steps back 4 bytes to reread the code, so the stream is put just after the
    // code.
    FStream->Seek(start + 4);
    if (!silence.Read() || !FData.AppendSilence(silence.Length)) return false;
  } else if (code == kDataCode) {
    // Bytes per frame; e.g. 24-bit mono gives 3, so a 10-byte data subchunk gives 3 frames and its
    // last byte is skipped.
    const uint64_t frameBytes = static_cast<uint64_t>(FBitsPerSample / 8) * FNumberOfChannel;
    // The same 1 GiB limit as for silence applies to data runs.
    if ((FData.SampleCount() + size / frameBytes) * frameBytes > kMaxWaveListBytes) return false;
    if (!FData.AppendFrames(size / frameBytes)) return false;
  }
  // Skips whatever the subchunk left unread plus the pad byte of an odd size, without passing the
  // list's end.
  FStream->Seek(std::min(end + (size & 1), PayloadEnd()));
  return true;
}

}  // namespace lumenote
