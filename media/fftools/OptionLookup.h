#pragma once
// Generic AVOption names: which library takes an option the transcoder has no flag of its own for.
#include "media/avlib/AVPtr.h"

namespace lumenote::fftools {

// Options gathered by name for the libraries that take generic AVOptions.
struct OptionSet {
  AVOwnedDictionary format;  // demuxer, muxer and protocol options
  AVOwnedDictionary codec;   // codec options, keys may carry a ":stream specifier"
  AVOwnedDictionary sws;     // scaler options
  AVOwnedDictionary swr;     // resampler options
};

// Stores name=value in every dictionary of `set` whose library knows the name (the part before
// any ':' is looked up). Returns 0, or AVERROR_OPTION_NOT_FOUND when none knows it.
int StoreGenericOption(OptionSet& set, const char* name, const char* value);

}  // namespace lumenote::fftools
