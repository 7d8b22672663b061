#pragma once
// Text from outside (a stream's ICY title, a directory's station name) made into one safe line.
//
// The bytes are read as UTF-8 when they are valid UTF-8 and as Latin-1 otherwise (old stream
// servers send Latin-1); control characters, line and paragraph separators and invisible format
// characters become spaces, runs of white space one space, and both ends are trimmed; the result
// is cut to maxChars characters (never inside one), ending with "…" when cut. Such a line cannot
// start a new subtitle cue, a new line of a file, or a file name's folder part by itself.
//
// Thread safety: no state; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenote {

std::string CleanLine(std::string_view raw, size_t maxChars);

}  // namespace lumenote
