#pragma once
// Routing of FFmpeg's log output to the component that caused it, by thread.
//
// Thread safety: FFmpeg calls AVLogCallback on any thread while components add and remove their
// threads from other threads; every TAVLoggers operation takes the registry's one lock. DoLog is
// called outside that lock, on the logging thread, so a logger may wait for the UI thread.
// A component registers only threads it runs itself and removes each before the thread ends, so
// a logger found for the calling thread cannot be removed while its DoLog runs.

#include "media/avlib/AVTypes.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumenote {

// A component that receives the FFmpeg log lines of its threads.
class IAVLogger {
 public:
  virtual ~IAVLogger() = default;
  virtual void DoLog(int32_t level, const std::string& Log) = 0;
  // FFmpeg level number; lines above it (more verbose) are dropped.
  virtual int32_t GetLogLevel() = 0;
};

// The calling thread's identifier as the registry keys it (the kernel thread id).
uint32_t CurrentThreadId();

class TAVLoggers {
 public:
  void Add(uint32_t threadId, IAVLogger* logger);
  void Remove(uint32_t threadId);
  // The logger of threadId, or null.
  IAVLogger* Find(uint32_t threadId) const;

 private:
  mutable std::mutex FLock;
  std::unordered_map<uint32_t, IAVLogger*> FLoggers;  // guarded by FLock
};

// The process's one registry; lives until the process ends.
TAVLoggers& AVLoggers();

// Registers a logger for the calling thread for the lifetime of the object.
class TAVThreadLogger {
 public:
  explicit TAVThreadLogger(IAVLogger* logger);
  ~TAVThreadLogger();
  TAVThreadLogger(const TAVThreadLogger&) = delete;
  TAVThreadLogger& operator=(const TAVThreadLogger&) = delete;

 private:
  uint32_t FThreadId;
};

// Installed as FFmpeg's log callback by the set-up. Never throws.
void AVLogCallback(void* context, int level, const char* format, va_list arguments);

}  // namespace lumenote
