#pragma once
// The argument vector of one run, parsed into what each input and output asks for.
#include "media/fftools/OptionLookup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenote::fftools {

// One value of a per-stream option: "-c:a aac" gives {"a", "aac"}; no specifier gives "".
struct SpecValue {
  std::string spec;
  std::string value;
};

// Everything given for one input or one output file, in argument order.
struct FileSpec {
  std::string url;
  std::string format;                     // -f
  int64_t start_us = AV_NOPTS_VALUE;      // -ss
  int64_t duration_us = AV_NOPTS_VALUE;   // -t
  int64_t stop_us = AV_NOPTS_VALUE;       // -to
  bool native_rate = false;               // -re (inputs)
  bool no_video = false, no_audio = false, no_subtitle = false, no_data = false;
  bool shortest = false;
  std::vector<std::string> maps;          // -map
  std::vector<SpecValue> codecs;          // -c, -codec, -vcodec, -acodec, -scodec
  std::vector<SpecValue> frame_rates;     // -r
  std::vector<SpecValue> frame_sizes;     // -s
  std::vector<SpecValue> aspects;         // -aspect
  std::vector<SpecValue> pix_fmts;        // -pix_fmt
  std::vector<SpecValue> sample_fmts;     // -sample_fmt
  std::vector<SpecValue> sample_rates;    // -ar
  std::vector<SpecValue> channels;        // -ac
  std::vector<SpecValue> filters;         // -vf, -af, -filter
  std::vector<SpecValue> bsfs;            // -bsf
  std::vector<SpecValue> metadata;        // -metadata[:specifier] key=value
  std::vector<SpecValue> max_frames;      // -frames, -vframes, -aframes
  OptionSet generic;                      // AVOptions by name (-b:a, -tune, -loop, ...)
};

struct JobSpec {
  std::vector<FileSpec> inputs;
  std::vector<FileSpec> outputs;
  std::vector<std::string> complex_filters;  // -filter_complex, -lavfi
  bool no_overwrite = false;                  // -n
};

// Parses argv[1..argc-1]; throws TranscodeError with the message to log on any argument it does
// not understand or that lacks its value.
JobSpec ParseArguments(int argc, char** argv);

// The value of the last entry of `values` whose specifier `matches` accepts, or null.
template <typename Match>
const std::string* LastMatching(const std::vector<SpecValue>& values, Match matches) {
  const std::string* found = nullptr;
  for (const SpecValue& v : values)
    if (matches(v.spec)) found = &v.value;
  return found;
}

}  // namespace lumenote::fftools
