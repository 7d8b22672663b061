/*
 * Checks a stream address in two ways: AddressWarning looks only at the text, while ProbeAddress
 * actually opens the address with the media probe. AddressWarning rejects a double quote or a
 * control byte, and any scheme that is not one of FFmpeg's input protocols. While the probe runs,
 * TErrorLines gathers the error lines FFmpeg writes, so a failure can quote FFmpeg's own reason,
 * joined by "; ". Both functions return an empty string when nothing is wrong, and a message for
 * the user otherwise.
 */
#include "stations/ui/AddressCheck.h"

#include "media/avlib/AVLog.h"
#include "media/probe/AVProbe.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

#include <cctype>

#include <exception>
#include <mutex>

namespace lumenote {

namespace {

// Keeps the error lines FFmpeg writes on this thread while the probe runs.
class TErrorLines : public IAVLogger {
 public:
  // Trailing line feeds, carriage returns and spaces are cut so the joined lines read as one text;
  // a line left empty adds nothing. FLock guards FText between DoLog and Text.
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
  // Asks only for lines of error severity, so warnings and notices do not end up in the user's
  // message.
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

// Tab, line feed, carriage return and the rest below 0x20 count, as does DEL; bytes from 0x80 up,
// as in UTF-8 text, do not.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The scheme of "scheme:rest" as RFC 3986 spells one, or nothing for a path. A single letter
// before ':' reads as a scheme too: there are no drive letters here.
std::string SchemeOf(const std::string& address) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool IsInputProtocol(const std::string& name) {
  void* opaque = nullptr;
  // avio_enum_protocols keeps its place in opaque and returns null after the last protocol. The
  // match is exact, which is why SchemeOf lowercases.
  while (const char* protocol = avio_enum_protocols(&opaque, /*output=*/0)) {
    if (name == protocol) return true;
  }
  return false;
}

// FFmpeg also reads "outer+inner:" (as in "hls+http:") when the outer name is one of its own.
bool PlayerOpensScheme(const std::string& scheme) {
  if (IsInputProtocol(scheme)) return true;
  const size_t plus = scheme.find('+');
  // Only the first '+' splits: "hls+http" is not itself a protocol name, so "hls" is tried.
  return plus != std::string::npos && IsInputProtocol(scheme.substr(0, plus));
}

}  // namespace

std::string AddressWarning(const std::string& address) {
  // The order decides which warning wins: a quote, then a control character, then the scheme. An
  // address without a scheme gets no scheme warning.
  if (address.find('"') != std::string::npos) {
    return "The address contains a double quote (\"). Stream addresses never do; check that "
           "only the address was pasted.";
  }
  if (HasControlCharacter(address)) {
    return "The address contains a control character, such as a line break or a tab. Stream "
           "addresses never do; check that only the address was pasted.";
  }
  const std::string scheme = SchemeOf(address);
  if (!scheme.empty() && !PlayerOpensScheme(scheme)) {
    return "The player cannot open addresses that begin with \"" + scheme +
           ":\". Stream addresses usually begin with \"http:\" or \"https:\".";
  }
  return {};
}

std::string ProbeAddress(const std::string& address, std::stop_token stop) {
  // Declared outside the try so its lines can still be read once the probe is gone.
  TErrorLines errors;
  try {
    TAVProbe probe;
    TAVThreadLogger logger(&errors);
    probe.SetFileName(address);
    probe.SetStopToken(std::move(stop));
    probe.SetActive(true);
    // Success needs an open probe holding at least one audio or video stream. An open probe with
    // neither gets its own reason.
    if (probe.Active() && (probe.HasAudio() || probe.HasVideo())) return {};
    if (probe.Active()) return CannotOpen(address, "it holds neither sound nor pictures");
  } catch (const std::exception& e) {
    return CannotOpen(address, e.what());
  }
  // Reached when the probe did not open. The gathered FFmpeg lines give the reason, or a generic
  // reason when FFmpeg wrote none.
  const std::string reason = errors.Text();
  return CannotOpen(address, reason.empty() ? std::string("the stream could not be read") : reason);
}

}  // namespace lumenote
