#pragma once
// Dropouts in a capture of the sound at the device, counted against the file's own decode.
//
// Both are interleaved signed 16-bit stereo at the same rate. The capture is followed through
// the reference block by block (10 ms); a block that is not where the last one put it is a
// dropout: silence put in, samples lost or repeated. The capture is searched for where the
// reference goes on, and the walk resumes from there.

#include <cstdint>
#include <vector>

namespace lumenote::bench {

struct TDropouts {
  bool Found = false;   // the reference's start was found in the capture at all
  int Count = 0;        // places where the capture left the reference
  double ShiftMs = 0;   // how far the capture moved against the reference, summed (absolute)
  bool Lost = false;    // the capture never came back to the reference (or ended early)
  double Correlation = 0;  // of the whole reference against the capture at the start's offset
};

TDropouts CountDropouts(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference,
                        int rate);

}  // namespace lumenote::bench
