#pragma once
// Station pictures from outside (a directory result's favicon) kept as PNG files of our own.
//
// A picture is fetched over http or https only (TPictureLimits: HttpGet's byte cap, redirect limit and timeout),
// decoded with the image reader's size and allocation limits, scaled down to at most maxSide, and
// written as PNG under the cache folder, named from the station's id once that id is checked
// (hexadecimal digits and hyphens, as the directory's UUIDs): "station-<id>.png". The folder holds
// at most maxFiles pictures; the oldest go first. Whatever fails gives a null image, and the list
// shows its built-in picture: a picture never stops a list.
//
// Thread safety: Picture blocks (network, decoding) and runs on a worker thread. Calls for
// different ids may run side by side; the cache's files are each written whole (WriteFileAtomically).

#include "net/HttpGet.h"

#include <QImage>

#include <filesystem>
#include <stop_token>
#include <string>

namespace lumenote {

// True for an id made only of hexadecimal digits and hyphens, 1 to 64 of them.
bool IsCheckedStationId(const std::string& id);

struct TPictureLimits {
  int maxSide = 256;          // the stored picture's longer side at most
  int maxFiles = 500;         // pictures the cache keeps
  int maxSourceSide = 4096;   // a larger picture is refused before it is decoded
  int allocationLimitMb = 32; // the image reader's own cap, for a small file of huge size
  THttpLimits fetch{512 * 1024, 3, std::chrono::seconds(10)};
};

class TStationPictures {
 public:
  TStationPictures(std::filesystem::path folder, std::string userAgent, TPictureLimits limits = {});

  // The picture of a station: the cached one, else fetched from url and cached. Null when the id
  // is not a checked one, the address is not http(s), or anything fails on the way.
  QImage Picture(const std::string& id, const std::string& url, std::stop_token stop = {}) const;
  std::filesystem::path CacheFile(const std::string& id) const;

  // Decodes bytes within the limits; null when they are no picture, or too large.
  QImage Decode(const std::string& bytes) const;

 private:
  void Store(const std::string& id, const QImage& picture) const;
  void Trim() const;

  std::filesystem::path FFolder;
  std::string FUserAgent;
  TPictureLimits FLimits;
};

}  // namespace lumenote
