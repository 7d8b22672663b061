#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/error.h>
}

namespace lumenote::fftools {

// A failure of the run; its message is the error line the run logs before it reports the error.
class TranscodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of an AVERROR code.
inline std::string ErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// "#file:stream", as streams are named in messages.
inline std::string StreamLabel(int file, int stream) {
  char buf[32];
  snprintf(buf, sizeof buf, "#%d:%d", file, stream);
  return buf;
}

// Throws TranscodeError("<what>: <error text>") when ret is negative; returns ret otherwise.
// Taken as a view: the calls for every frame build no string unless they fail.
inline int Check(int ret, std::string_view what) {
  if (ret < 0) throw TranscodeError(std::string(what) + ": " + ErrorText(ret));
  return ret;
}

}  // namespace lumenote::fftools

namespace lumenote::fftools {

// Thrown when the caller's stop request ended a blocking open: the run ends without an error.
struct RunStopped {};

}  // namespace lumenote::fftools
