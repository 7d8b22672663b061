#pragma once
// Types shared by the media components (player, converter, probe): the sender base, the log
// levels and the events every component raises in the same shape.

#include <cstdint>
#include <functional>
#include <string>

namespace lumenote {

// Base of every media component; events pass the component as their first argument.
class TObject {
 public:
  virtual ~TObject() = default;
};

enum TAVLogLevel : int32_t { llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// AudioBuf points at DataSize bytes of samples, valid only during the call.
using TAVOnAudioBufferEvent =
    std::function<void(TObject* Sender, const void* AudioBuf, int32_t DataSize)>;
// level is FFmpeg's log level number (0 panic ... 48 debug).
using TAVLogEvent = std::function<void(TObject* Sender, int32_t level, const std::string& Log)>;
// The player's connection-error event. The converter declares its own four-argument error event.
using TAVErrorEvent = std::function<void(TObject* Sender, const std::string& Error)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// FFmpeg's level number for a TAVLogLevel; any value outside the enumeration gives debug (48).
int32_t AVLogLevelToFFmpeg(TAVLogLevel level);

}  // namespace lumenote
