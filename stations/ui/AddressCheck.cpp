#include "stations/ui/AddressCheck.h"

#include "media/avlib/AVLog.h"
#include "media/probe/AVProbe.h"

extern "C" {
#include <libavutil/log.h>
}

#include <exception>
#include <mutex>

namespace lumenote {

namespace {

// Keeps the error lines FFmpeg writes on this thread while the probe runs.
class TErrorLines : public IAVLogger {
 public:
  void DoLog(int32_t level, const std::string& line) override {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (text.empty()) return;
    std::lock_guard lock(FLock);
    if (!FText.empty()) FText += "; ";
    FText += text;
  }
  int32_t GetLogLevel() override { return AV_LOG_ERROR; }
  std::string Text() {
    std::lock_guard lock(FLock);
    return FText;
  }

 private:
  std::mutex FLock;
  std::string FText;
};

std::string CannotOpen(const std::string& address, const std::string& reason) {
  return "Cannot open \"" + address + "\": " + reason;
}

}  // namespace

std::string ProbeAddress(const std::string& address, std::stop_token stop) {
  TErrorLines errors;
  try {
    TAVProbe probe;
    TAVThreadLogger logger(&errors);
    probe.SetFileName(address);
    probe.SetStopToken(std::move(stop));
    probe.SetActive(true);
    if (probe.Active() && (probe.HasAudio() || probe.HasVideo())) return {};
    if (probe.Active()) return CannotOpen(address, "it holds neither sound nor pictures");
  } catch (const std::exception& e) {
    return CannotOpen(address, e.what());
  }
  const std::string reason = errors.Text();
  return CannotOpen(address, reason.empty() ? std::string("the stream could not be read") : reason);
}

}  // namespace lumenote
