/*
 * Parses a RIFF/WAVE byte string into its format fields and raw PCM, turns PCM into 16-bit
 * samples, and finds where a window of one recording sits inside another. FindWindow works in two
 * stages that share Normalised as their score. It first slides the window's 1 ms envelope along
 * the reference's envelope to pick the best block offset. It then refines the match sample by
 * sample within 64 samples either side of that offset.
 */
#include "tests/media/converter/PcmCompare.h"

#include <cmath>
#include <cstring>

namespace lumenote::test {
namespace {

// Copies four bytes in host byte order; WAV fields are little-endian, so the value matches the
// file on a little-endian host. The caller keeps at + 4 within bytes.
uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

uint16_t Read16(const std::string& bytes, size_t at) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

constexpr size_t kBlock = 16;  // 1 ms at 16 kHz

// Mean absolute sample per block of kBlock samples from start; a trailing partial block is
// dropped, e.g. length 1000 gives 62 values and ignores the last 8 samples. The caller keeps start
// + length within samples.
std::vector<double> Envelope(const std::vector<int16_t>& samples, size_t start, size_t length) {
  std::vector<double> envelope(length / kBlock);
  for (size_t i = 0; i < envelope.size(); ++i) {
    double sum = 0;
    for (size_t j = 0; j < kBlock; ++j) sum += std::abs(samples[start + i * kBlock + j]);
    envelope[i] = sum / kBlock;
  }
  return envelope;
}

// Pearson correlation of a and b with each centred on its own mean, in [-1, 1], or 0 when either
// side is constant. rmsRatio receives a's spread over b's (the sqrt of aa over bb), or 0 when b is
// constant.
double Normalised(const double* a, const double* b, size_t n, double* rmsRatio = nullptr) {
  double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  if (rmsRatio != nullptr) *rmsRatio = bb > 0 ? std::sqrt(aa / bb) : 0;
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace

TWavData ParseWav(const std::string& bytes) {
  TWavData wav;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return wav;
  // The RIFF size field counts everything after its own 8-byte id and size, so it must equal the
  // file size minus 8.
  if (Read32(bytes, 4) != bytes.size() - 8) return wav;
  size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = Read32(bytes, at + 4);
    if (at + 8 + size > bytes.size()) return wav;
    if (id == "fmt ") {
      // The offsets are from the chunk start; the body begins 8 bytes in, so these read body bytes
      // 2, 4 and 14: channels, sample rate and bits per sample.
      wav.Channels = Read16(bytes, at + 10);
      wav.SampleRate = static_cast<int>(Read32(bytes, at + 12));
      wav.BitsPerSample = Read16(bytes, at + 22);
      haveFormat = true;
    } else if (id == "data") {
      wav.Pcm = bytes.substr(at + 8, size);
      // The data chunk plus its pad byte must reach the end of the file, so a chunk after the data
      // leaves Valid false even though Pcm is filled.
      wav.Valid = haveFormat && at + 8 + size + (size & 1) >= bytes.size();
      return wav;
    }
    // Chunk bodies are padded to even length, e.g. size 3 moves on by 12 bytes.
    at += 8 + size + (size & 1);
  }
  return wav;
}

// An odd trailing byte is dropped; the samples are read in host byte order.
std::vector<int16_t> Samples(const std::string& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

TMatch FindWindow(const std::vector<int16_t>& ours, size_t start, size_t length,
                  const std::vector<int16_t>& reference) {
  TMatch match;
  // When the window runs past ours or the reference is shorter than it, the default TMatch (Lag
  // -1) comes back.
  if (ours.size() < start + length || reference.size() < length) return match;
  const std::vector<double> window = Envelope(ours, start, length);
  const std::vector<double> whole = Envelope(reference, 0, reference.size());
  size_t coarse = 0;
  // Below any correlation, so the first lag is always taken.
  double bestCoarse = -2;
  for (size_t lag = 0; lag + window.size() <= whole.size(); ++lag) {
    const double r = Normalised(window.data(), whole.data() + lag, window.size());
    if (r > bestCoarse) {
      bestCoarse = r;
      coarse = lag;
    }
  }
  std::vector<double> a(ours.begin() + static_cast<long>(start),
                        ours.begin() + static_cast<long>(start + length));
  std::vector<double> b(reference.begin(), reference.end());
  // Block offset to sample offset, e.g. coarse 250 gives centre 4000 and a search over lags 3936
  // to 4064, clamped at 0 and stopped at the reference's end.
  const long centre = static_cast<long>(coarse * kBlock);
  for (long lag = std::max(0L, centre - 64); lag <= centre + 64; ++lag) {
    if (static_cast<size_t>(lag) + length > b.size()) break;
    double rms = 0;
    const double r = Normalised(a.data(), b.data() + lag, length, &rms);
    // Only a strictly positive correlation replaces the starting 0, so with no positive lag Lag
    // stays -1.
    if (r > match.Correlation) {
      match = {lag, r, rms};
    }
  }
  return match;
}

}  // namespace lumenote::test
