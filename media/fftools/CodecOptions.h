#pragma once
// Picking the codec options that apply to one stream.
#include "media/avlib/AVPtr.h"

namespace lumenote::fftools {

// The entries of `opts` that `codec` (an encoder when `encoding`) takes for stream `st` of `s`:
// generic codec options of the stream's media type and the codec's private options. Keys with a
// ":specifier" apply only to the streams it matches. Returns 0 with *out set, or a negative
// AVERROR for an invalid specifier.
int SelectCodecOptions(const AVDictionary* opts, AVFormatContext* s, AVStream* st,
                       const AVCodec* codec, bool encoding, AVDictionary** out);

}  // namespace lumenote::fftools
