#pragma once
// A bounded HTTP(S) GET for data from outside: directory answers and station pictures.
//
// Only http and https are fetched, redirects only to http(s) and never from https to http, at
// most Limits.maxRedirects of them; the body is cut off (and the fetch failed) past maxBytes; the
// whole fetch ends after timeout, or at once when the stop token is asked to stop.
//
// Thread safety: HttpGet blocks, so it runs on a worker thread; each call has its own network
// objects and event loop, and calls on different threads run side by side.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

namespace lumenote {

struct THttpLimits {
  size_t maxBytes = 1 << 20;
  int maxRedirects = 3;
  std::chrono::milliseconds timeout{10000};
};

struct THttpResult {
  int status = 0;      // the HTTP status of the last answer; 0 when none came
  std::string body;    // the whole body when ok
  std::string error;   // empty when the fetch succeeded with a 2xx answer, else why not
  bool Ok() const { return error.empty(); }
};

// userAgent names the program to the server ("Lumenote/<version>").
THttpResult HttpGet(const std::string& url, const THttpLimits& limits, const std::string& userAgent,
                    std::stop_token stop = {});

// True for "http://..." and "https://..." (any case) with a host.
bool IsHttpAddress(const std::string& url);

}  // namespace lumenote
