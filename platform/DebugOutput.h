#pragma once
// The debug output: one line per message on standard error, whole lines even when several
// threads write at once. Thread safe.

#include <string_view>

namespace lumenote {

void OutputDebugLine(std::string_view line);

// printf-style convenience: OutputDebugFormat("audio size %d", n).
void OutputDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lumenote
