#pragma once
// The online station directory (the community radio-browser API, JSON over http(s)).
//
// The base address (a preference; tests give a local server) answers "/json/servers" with the
// directory's servers; each is asked in turn, the next when one refuses or fails, the base itself
// last. Every request names the program in its User-Agent, as the API asks. Answers are read as
// untrusted data (stations/DirectoryStations.h).
//
// Thread safety: the calls block (network), so they run on worker threads; an object may be used
// by one thread at a time (its server list is cached).

#include "net/HttpGet.h"
#include "stations/DirectoryStations.h"
#include "stations/StationPicture.h"
#include "stations/StationSource.h"
#include "store/Preferences.h"

#include <stop_token>
#include <string>
#include <vector>

namespace lumenote {

inline constexpr const char* kDirectoryUserAgent = "Lumenote/1.0 (desktop radio with live captions)";

// The directory's base address; the environment variable LUMENOTE_DIRECTORY_URL overrides it.
inline constexpr TPreference<std::string> kDirectoryServer{"DirectoryServer", "https://all.api.radio-browser.info"};
std::string DirectoryBaseAddress(const TPreferences& preferences);

struct TDirectoryQuery {
  std::string name;
  std::string countryCode;  // "DE"; empty: any
  std::string language;     // "german"; empty: any
  std::string tag;
  bool byClicks = false;    // ordered by clicks, else by votes; the most first
  int limit = 30;
  int offset = 0;
  bool operator==(const TDirectoryQuery&) const = default;
};

struct TDirectoryNames {
  std::vector<std::pair<std::string, std::string>> entries;  // (value to query, name shown)
  std::string error;
};

class TRadioBrowser {
 public:
  explicit TRadioBrowser(std::string baseAddress, THttpLimits limits = {1 << 21, 3, std::chrono::seconds(10)});

  TDirectoryStations Search(const TDirectoryQuery& query, std::stop_token stop = {});
  TDirectoryNames Countries(std::stop_token stop = {});
  TDirectoryNames Languages(std::stop_token stop = {});
  // Counts a click for the station, as the API asks when one is played. False when no server took it.
  bool CountClick(const std::string& stationId, std::stop_token stop = {});

  const std::string& BaseAddress() const { return FBase; }
  // The search's path and query: "/json/stations/search?name=...&hidebroken=true&...".
  static std::string SearchTarget(const TDirectoryQuery& query);

 private:
  // The answer of the first server that gives one; error holds the last failure otherwise.
  THttpResult Get(const std::string& target, std::stop_token stop);
  std::vector<std::string> Servers(std::stop_token stop);

  std::string FBase;
  THttpLimits FLimits;
  std::vector<std::string> FServers;  // cached after the first answer
};

// One page of search results as a station list: each with its picture (TStationPictures; the
// built-in picture when it cannot be had within the page's picture budget), its id and its codec
// and bitrate. A failed search is the list's fault.
class TDirectorySource : public IStationSource {
 public:
  static constexpr std::chrono::seconds PictureBudget{6};
  TDirectorySource(std::string baseAddress, TDirectoryQuery query, std::filesystem::path pictureFolder);
  TStationList Load(std::stop_token stop) override;

 private:
  std::string FBase;
  TDirectoryQuery FQuery;
  std::filesystem::path FPictureFolder;
};

}  // namespace lumenote
