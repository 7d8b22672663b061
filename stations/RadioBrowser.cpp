/*
 * Queries the online station directory and turns its answers into search results, name lists,
 * click counts and a station list with pictures. Servers asks the base address once for the server
 * list, keeps plain host names under the base's scheme, and puts the base last. Get walks that
 * list until one server answers. Search, Countries, Languages and CountClick each build a target
 * and go through Get. TDirectorySource::Load runs one Search and fetches pictures until its time
 * budget runs out.
 */
#include "stations/RadioBrowser.h"

#include "platform/TextClean.h"
#include "stations/StationPicture.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace lumenote {
namespace {

std::string Scheme(const std::string& base) {
  const size_t colon = base.find("://");
  return colon == std::string::npos ? std::string("https") : base.substr(0, colon);
}

// A server name from the list: a host (and port), nothing that could turn into a path or a scheme.
bool IsHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A failed request keeps its error. Countries carry "iso_3166_1" as the value to query; languages
// have none, so their name is used for both. Items without a string "name", and pairs where either
// side cleans to empty, are skipped.
TDirectoryNames ParseNames(const THttpResult& answer) {
  TDirectoryNames names;
  if (!answer.Ok()) {
    names.error = answer.error;
    return names;
  }
  const auto list = nlohmann::json::parse(answer.body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    names.error = "The station directory sent a list that is not JSON";
    return names;
  }
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) continue;
    const auto code = item.find("iso_3166_1");
    std::string value = code != item.end() && code->is_string() ? code->get<std::string>() : name->get<std::string>();
    std::string shown = CleanLine(name->get<std::string>(), 80);
    value = CleanLine(value, 80);
    if (!value.empty() && !shown.empty()) names.entries.emplace_back(std::move(value), std::move(shown));
  }
  return names;
}

}  // namespace

// Trailing slashes are stripped so that targets join with one slash and the base compares equal to
// a listed server in Servers.
TRadioBrowser::TRadioBrowser(std::string baseAddress, THttpLimits limits)
    : FBase(std::move(baseAddress)), FLimits(limits) {
  while (!FBase.empty() && FBase.back() == '/') FBase.pop_back();
}

std::vector<std::string> TRadioBrowser::Servers(std::stop_token stop) {
  if (!FServers.empty()) return FServers;
  std::vector<std::string> servers;
  const THttpResult answer = HttpGet(FBase + "/json/servers", FLimits, kDirectoryUserAgent, stop);
  if (answer.Ok()) {
    const auto list = nlohmann::json::parse(answer.body, nullptr, false);
    if (list.is_array()) {
      for (const auto& item : list) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        const std::string name = item["name"].get<std::string>();
        const std::string server = Scheme(FBase) + "://" + name;
        if (IsHostName(name) && std::find(servers.begin(), servers.end(), server) == servers.end()) {
          servers.push_back(server);
        }
      }
    }
  }
  if (std::find(servers.begin(), servers.end(), FBase) == servers.end()) servers.push_back(FBase);
  // Only a successful answer is cached, so a failed request is retried on the next call. An answer
  // that is not an array caches the base alone.
  if (answer.Ok()) FServers = servers;
  return servers;
}

// A 4xx other than 429 stops the walk. Other failures try the next server. If stop is requested
// before any request, the default error is returned.
THttpResult TRadioBrowser::Get(const std::string& target, std::stop_token stop) {
  THttpResult last;
  last.error = "no server of the station directory answered";
  for (const std::string& server : Servers(stop)) {
    if (stop.stop_requested()) break;
    THttpResult answer = HttpGet(server + target, FLimits, kDirectoryUserAgent, stop);
    if (answer.Ok()) return answer;
    last = std::move(answer);
    // A server that answered "not found" or "bad request" would say so again elsewhere.
    if (last.status >= 400 && last.status < 500 && last.status != 429) break;
  }
  return last;
}

// Empty fields are left out; order, reverse, hidebroken, limit and offset are always sent. With
// name "jazz", votes order, limit 30 and offset 0, this gives
// "/json/stations/search?name=jazz&order=votes&reverse=true&hidebroken=true&limit=30&offset=0".
std::string TRadioBrowser::SearchTarget(const TDirectoryQuery& query) {
  QUrlQuery fields;
  const auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) fields.addQueryItem(QString::fromLatin1(key), QString::fromStdString(value));
  };
  add("name", query.name);
  add("countrycode", query.countryCode);
  add("language", query.language);
  add("tag", query.tag);
  add("order", query.byClicks ? "clickcount" : "votes");
  add("reverse", "true");
  add("hidebroken", "true");
  add("limit", std::to_string(query.limit));
  add("offset", std::to_string(query.offset));
  return "/json/stations/search?" + fields.query(QUrl::FullyEncoded).toStdString();
}

TDirectoryStations TRadioBrowser::Search(const TDirectoryQuery& query, std::stop_token stop) {
  const THttpResult answer = Get(SearchTarget(query), stop);
  if (!answer.Ok()) {
    TDirectoryStations failed;
    failed.fault = "The station directory cannot be reached: " + answer.error;
    return failed;
  }
  return ParseDirectoryStations(answer.body);
}

TDirectoryNames TRadioBrowser::Countries(std::stop_token stop) {
  return ParseNames(Get("/json/countries", stop));
}

TDirectoryNames TRadioBrowser::Languages(std::stop_token stop) {
  return ParseNames(Get("/json/languages", stop));
}

// An unchecked id returns false without a request, so only hex digits and hyphens reach the
// "/json/url/" path.
bool TRadioBrowser::CountClick(const std::string& stationId, std::stop_token stop) {
  if (!IsCheckedStationId(stationId)) return false;
  return Get("/json/url/" + stationId, stop).Ok();
}

std::string DirectoryBaseAddress(const TPreferences& preferences) {
  // An empty variable counts as unset.
  if (const char* variable = std::getenv("LUMENOTE_DIRECTORY_URL"); variable != nullptr && *variable != '\0') {
    return variable;
  }
  return preferences.Get(kDirectoryServer);
}

TDirectorySource::TDirectorySource(std::string baseAddress, TDirectoryQuery query, std::filesystem::path pictureFolder)
    : FBase(std::move(baseAddress)), FQuery(std::move(query)), FPictureFolder(std::move(pictureFolder)) {}

// A new TRadioBrowser is made per load, so the server list is fetched each time. The deadline is
// set once. After it passes, later stations get no picture, cached ones included. A fetch started
// just before it may still run up to its 3-second timeout.
TStationList TDirectorySource::Load(std::stop_token stop) {
  TRadioBrowser browser(FBase);
  TDirectoryStations found = browser.Search(FQuery, stop);
  TStationList list;
  list.fault = found.fault;
  TPictureLimits limits;
  limits.fetch.timeout = std::chrono::seconds(3);
  const TStationPictures pictures(FPictureFolder, kDirectoryUserAgent, limits);
  const auto deadline = std::chrono::steady_clock::now() + PictureBudget;
  for (TDirectoryStation& station : found.stations) {
    if (stop.stop_requested()) break;
    TStation entry{std::move(station.name), std::move(station.url), {}};
    entry.id = station.id;
    // Codec "MP3" at 128 gives "MP3 128 kbit/s"; at bitrate 0, just "MP3".
    entry.detail = station.codec + (station.bitrate > 0 ? " " + std::to_string(station.bitrate) + " kbit/s" : "");
    if (!station.favicon.empty() && std::chrono::steady_clock::now() < deadline) {
      entry.picture = pictures.Picture(station.id, station.favicon, stop);
    }
    list.stations.push_back(std::move(entry));
  }
  return list;
}

}  // namespace lumenote
