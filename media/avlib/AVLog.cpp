/*
 * Routes FFmpeg log lines to a logger by kernel thread id. A TAVThreadLogger adds its thread to
 * the registry on construction and removes it on destruction. AVLogCallback looks up the calling
 * thread's logger, drops lines above its level, formats the line into a fixed buffer, trims it,
 * and passes only non-empty text to DoLog.
 */
#include "media/avlib/AVLog.h"

#include <cstdio>
#include <unistd.h>

namespace lumenote {
namespace {

// vsnprintf cuts longer lines to 2047 characters.
constexpr size_t kLogLineSize = 2048;

// Any byte up to space counts as blank, including newline, carriage return and tab.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimmedLine(const char* text) {
  std::string line(text);
  size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  size_t last = line.size();
  while (last > first && IsBlank(line[last - 1])) --last;
  return line.substr(first, last - first);
}

}  // namespace

// Levels 8 apart, llPanic 0 up to debug 48.
int32_t AVLogLevelToFFmpeg(TAVLogLevel level) {
  switch (level) {
    case llPanic: return 0;
    case llFatal: return 8;
    case llError: return 16;
    case llWarning: return 24;
    case llInfo: return 32;
    case llVerbose: return 40;
    default: return 48;
  }
}

// Asked for every FFmpeg log call, whatever its level: the id is read from the kernel once per
// thread.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

void TAVLoggers::Add(uint32_t threadId, IAVLogger* logger) {
  std::lock_guard lock(FLock);
  // A second Add for the same thread replaces the earlier logger.
  FLoggers[threadId] = logger;
}

void TAVLoggers::Remove(uint32_t threadId) {
  std::lock_guard lock(FLock);
  FLoggers.erase(threadId);
}

IAVLogger* TAVLoggers::Find(uint32_t threadId) const {
  std::lock_guard lock(FLock);
  auto found = FLoggers.find(threadId);
  return found == FLoggers.end() ? nullptr : found->second;
}

TAVLoggers& AVLoggers() {
  static TAVLoggers registry;
  return registry;
}

TAVThreadLogger::TAVThreadLogger(IAVLogger* logger) : FThreadId(CurrentThreadId()) {
  AVLoggers().Add(FThreadId, logger);
}

TAVThreadLogger::~TAVThreadLogger() { AVLoggers().Remove(FThreadId); }

void AVLogCallback(void* context, int level, const char* format, va_list arguments) {
  try {
    IAVLogger* logger = AVLoggers().Find(CurrentThreadId());
    // A higher number is more verbose: a logger at 24 (warning) drops info lines at 32.
    if (logger == nullptr || level > logger->GetLogLevel()) return;
    char buffer[kLogLineSize] = {};
    va_list copy;
    // Formats from a copy, so the caller's va_list is not consumed.
    va_copy(copy, arguments);
    vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string line = TrimmedLine(buffer);
    // A line that is blank after trimming, such as a lone "\n", reaches no logger.
    if (!line.empty()) logger->DoLog(level, line);
  } catch (...) {
    // A log line is never worth unwinding through FFmpeg.
  }
}

}  // namespace lumenote
