#include "tools/bench/player/Dropouts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumenote::bench {
namespace {

constexpr int kChannels = 2;

// One stretch of the capture against one of the reference, the capture being the reference
// times a gain per channel (the mixer's panning halves both sides of ours).
struct TTrack {
  const std::vector<int16_t>& capture;
  const std::vector<int16_t>& reference;
  double gain[kChannels]{1, 1};

  int CaptureFrames() const { return static_cast<int>(capture.size() / kChannels); }
  int ReferenceFrames() const { return static_cast<int>(reference.size() / kChannels); }

  // The block of frames from ref lies at ref + offset in the capture, sample for sample (the
  // decoders are the same library: only the gain's rounding and the conversion differ).
  bool Matches(int ref, int offset, int frames) const {
    const int at = ref + offset;
    if (ref < 0 || at < 0 || ref + frames > ReferenceFrames() || at + frames > CaptureFrames()) return false;
    for (int i = 0; i < frames * kChannels; ++i) {
      const double expected = gain[i % kChannels] * reference[ref * kChannels + i];
      if (std::fabs(capture[at * kChannels + i] - expected) > 24 + 0.002 * std::fabs(expected)) return false;
    }
    return true;
  }

  // Normalised correlation of a block, both channels together.
  double Correlation(int ref, int offset, int frames) const {
    double cr = 0, cc = 0, rr = 0;
    for (int f = ref; f < ref + frames; ++f) {
      const int at = f + offset;
      for (int ch = 0; ch < kChannels; ++ch) {
        const double r = f >= 0 && f < ReferenceFrames() ? reference[f * kChannels + ch] : 0;
        const double c = at >= 0 && at < CaptureFrames() ? capture[at * kChannels + ch] : 0;
        cr += c * r;
        cc += c * c;
        rr += r * r;
      }
    }
    return cc > 0 && rr > 0 ? cr / std::sqrt(cc * rr) : 0;
  }

  void FitGain(int ref, int offset, int frames) {
    for (int ch = 0; ch < kChannels; ++ch) {
      double cr = 0, rr = 0;
      for (int f = ref; f < ref + frames; ++f) {
        const double r = reference[f * kChannels + ch];
        cr += capture[(f + offset) * kChannels + ch] * r;
        rr += r * r;
      }
      gain[ch] = rr > 0 ? cr / rr : 1;
    }
  }
};

int Onset(const std::vector<int16_t>& samples, int threshold) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > threshold) return static_cast<int>(i / kChannels);
  return -1;
}

// Where the reference's start lies in the capture: near where each first rises, the offset of
// the best correlation.
bool FindStart(TTrack& track, int rate, int& ref, int& offset) {
  const int captureOnset = Onset(track.capture, 50), referenceOnset = Onset(track.reference, 50);
  if (captureOnset < 0 || referenceOnset < 0) return false;
  const int frames = rate / 10;
  ref = referenceOnset + rate / 20;
  if (ref + frames > track.ReferenceFrames()) return false;
  const int guess = captureOnset - referenceOnset;
  double best = 0;
  for (int d = guess - rate / 20; d <= guess + rate / 20; ++d) {
    const double c = track.Correlation(ref, d, frames);
    if (c > best) {
      best = c;
      offset = d;
    }
  }
  if (best < 0.99 || ref + offset < 0 || ref + offset + frames > track.CaptureFrames()) return false;
  track.FitGain(ref, offset, frames);
  return true;
}

}  // namespace

TDropouts CountDropouts(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference,
                        int rate) {
  TDropouts result;
  TTrack track{capture, reference};
  int ref = 0, offset = 0;
  if (!FindStart(track, rate, ref, offset)) return result;
  result.Found = true;
  const int start = ref, startOffset = offset;
  const int block = rate / 100;
  // A player that quits at the end of its input may leave the device's last buffer unplayed.
  const int end = track.ReferenceFrames() - rate / 4;
  while (ref + block <= end) {
    if (track.Matches(ref, offset, block)) {
      ref += block;
      continue;
    }
    ++result.Count;
    // Where does the reference go on? A few blocks later, a little earlier (lost samples) or
    // up to seconds later (silence put in) in the capture.
    bool found = false;
    for (int next = ref + block; next + block <= end && next <= ref + 10 * block && !found; next += block) {
      for (int d = offset - rate / 2; d <= offset + 5 * rate; ++d) {
        if (!track.Matches(next, d, block)) continue;
        result.ShiftMs += std::abs(d - offset) * 1000.0 / rate;
        offset = d;
        ref = next + block;
        found = true;
        break;
      }
    }
    if (!found) {
      result.Lost = true;
      break;
    }
  }
  result.Correlation = track.Correlation(start, startOffset, end - start);
  return result;
}

}  // namespace lumenote::bench
