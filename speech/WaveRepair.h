#pragma once
// Completing the header of a WAV file whose writer ended before it could (a process killed, a
// stream that broke off): the RIFF and "data" sizes are set from the file's length, so every
// whole sample frame already written is read again. Sizes are capped at the format's 4 GiB
// limit. Only the two size fields change; the samples are never touched.
//
// Thread safety: no state; one call per file at a time.

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumenote {

struct TWaveRepair {
  enum TResult {
    wrWhole,     // the sizes already matched the file; nothing written
    wrRepaired,  // the sizes were set from the file's length
    wrNotWave,   // no RIFF/WAVE header with a "fmt " and a "data" chunk: left as it is
    wrFailed,    // the file could not be read or written: Error says why
  };
  TResult Result = wrFailed;
  // Bytes of whole sample frames in the "data" chunk after the call (0 for none).
  uint64_t AudioBytes = 0;
  std::string Error;
};

TWaveRepair RepairWaveFile(const std::filesystem::path& file);

}  // namespace lumenote
