/*
 * Writes debug lines to standard error under one process-wide mutex, so lines from different
 * threads never interleave. OutputDebugFormat formats into a buffer of the exact length and passes
 * the result to OutputDebugLine.
 */
#include "platform/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote {
namespace {
std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void OutputDebugLine(std::string_view line) {
  // Trailing line ends are the caller's habit from other platforms; one line is one line here.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard<std::mutex> guard(OutputLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void OutputDebugFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // The measuring vsnprintf consumes its argument list, so the real formatting needs this copy.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // On a format error, nothing is written.
  if (length < 0) {
    va_end(args);
    return;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  // The length excludes the terminating zero that vsnprintf adds.
  OutputDebugLine(std::string_view(text.data(), static_cast<size_t>(length)));
}

}  // namespace lumenote
