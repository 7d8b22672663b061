#pragma once
// Comparing decoded speech: WAV parsing, and finding a window of one recording inside another
// (the live stream starts at a different point for every listener).

#include <cstdint>
#include <string>
#include <vector>

namespace lumenote::test {

struct TWavData {
  bool Valid = false;  // RIFF and data sizes agree with the file
  int SampleRate = 0;
  int Channels = 0;
  int BitsPerSample = 0;
  std::string Pcm;
};

TWavData ParseWav(const std::string& bytes);
std::vector<int16_t> Samples(const std::string& pcm);

struct TMatch {
  long Lag = -1;            // where the window starts in the reference
  double Correlation = 0;   // normalised, at that lag
  double RmsRatio = 0;      // window RMS / reference RMS there
};

// Finds ours[start, start + length) in reference: a coarse search on 1 ms envelopes, then the
// best sample lag near it.
TMatch FindWindow(const std::vector<int16_t>& ours, size_t start, size_t length,
                  const std::vector<int16_t>& reference);

}  // namespace lumenote::test
