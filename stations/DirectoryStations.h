#pragma once
// The answers of the online station directory (radio-browser's JSON API), read as data.
//
// Nothing in an answer is trusted: a station is taken only with a checked id (hexadecimal digits
// and hyphens) and a stream address that is http or https without a quote or a control character
// ("url_resolved", else "url"); a picture address only when it is http or https; every text is
// cleaned to one line (platform/TextClean.h) and capped. Stations the directory's last check
// found broken ("lastcheckok" 0) are left out. Members of another type count as missing.
//
// Thread safety: no state; any thread.

#include <optional>
#include <string>
#include <vector>

namespace lumenote {

struct TDirectoryStation {
  std::string id;       // "stationuuid"
  std::string name;
  std::string url;      // the stream address to open
  std::string favicon;  // empty: no usable picture address
  std::string tags;
  std::string countryCode;
  std::string language;
  std::string codec;
  int bitrate = 0;      // kbit/s, 0 when unknown
  int votes = 0;
  int clickCount = 0;
  bool hls = false;
};

struct TDirectoryStations {
  std::vector<TDirectoryStation> stations;
  int skipped = 0;                   // results left out for an unusable id or address
  std::optional<std::string> fault;  // the answer is not a JSON array of objects
};

// A stream address the program opens from the directory: http or https with a host, no double
// quote, no control character, no white space. Returns the address, or nothing.
std::optional<std::string> AcceptedStreamAddress(const std::string& address);

// The FFmpeg protocols a directory station's input may use ("protocol_whitelist"): no file,
// concat, subfile or pipe.
inline constexpr const char* kDirectoryProtocolWhitelist = "http,https,tls,tcp,crypto";

TDirectoryStations ParseDirectoryStations(const std::string& body);

}  // namespace lumenote
