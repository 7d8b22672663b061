/*
 * Turns the station directory's JSON answer into stations, keeping only entries that are objects,
 * not marked as failing their last check, and with a checked id and a stream address that
 * AcceptedStreamAddress accepts. Text fields are cleaned and cut to fixed lengths, numbers are
 * bounded, and the favicon is kept only when it passes the same address check. Rejected entries
 * are counted in skipped, but entries hidden for a failed check are not; an answer that is not a
 * JSON array sets fault and yields no stations.
 */
#include "stations/DirectoryStations.h"

#include "net/HttpGet.h"
#include "platform/TextClean.h"
#include "stations/StationPicture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumenote {
namespace {

constexpr size_t kNameChars = 120;
constexpr size_t kFieldChars = 200;
constexpr size_t kAddressBytes = 2048;

// Missing or non-string members give an empty string.
std::string Text(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

int Number(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_number()) return 0;
  const double value = member->get<double>();
  // Non-numbers, zero, negatives and values of 1e9 or more give 0; fractions are dropped, so 128.7
  // gives 128.
  return value > 0 && value < 1e9 ? static_cast<int>(value) : 0;
}

bool Flag(const nlohmann::json& object, const char* key, bool absent) {
  const auto member = object.find(key);
  if (member == object.end()) return absent;
  if (member->is_boolean()) return member->get<bool>();
  // A number counts as true when non-zero; any other type falls back to absent.
  if (member->is_number()) return member->get<double>() != 0;
  return absent;
}

}  // namespace

std::optional<std::string> AcceptedStreamAddress(const std::string& address) {
  if (address.empty() || address.size() > kAddressBytes) return std::nullopt;
  const bool plain = std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Any space, control byte, DEL or double quote rejects the address.
    return byte <= 0x20 || byte == 0x7f || c == '"';
  });
  if (!plain || !IsHttpAddress(address)) return std::nullopt;
  return address;
}

TDirectoryStations ParseDirectoryStations(const std::string& body) {
  TDirectoryStations result;
  const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || !answer.is_array()) {
    result.fault = "The station directory sent an answer that is not a list of stations";
    return result;
  }
  for (const auto& item : answer) {
    if (!item.is_object()) {
      ++result.skipped;
      continue;
    }
    // An entry without lastcheckok is shown.
    if (!Flag(item, "lastcheckok", true)) continue;  // broken stations are hidden
    TDirectoryStation station;
    station.id = Text(item, "stationuuid");
    std::string resolved = Text(item, "url_resolved");
    // url_resolved is preferred; url is used only when it is empty.
    const auto address = AcceptedStreamAddress(resolved.empty() ? Text(item, "url") : resolved);
    if (!IsCheckedStationId(station.id) || !address) {
      ++result.skipped;
      continue;
    }
    station.url = *address;
    station.name = CleanLine(Text(item, "name"), kNameChars);
    if (station.name.empty()) station.name = station.url;
    const std::string favicon = Text(item, "favicon");
    if (AcceptedStreamAddress(favicon)) station.favicon = favicon;
    station.tags = CleanLine(Text(item, "tags"), kFieldChars);
    station.countryCode = CleanLine(Text(item, "countrycode"), 8);
    station.language = CleanLine(Text(item, "language"), kFieldChars);
    station.codec = CleanLine(Text(item, "codec"), 32);
    station.bitrate = Number(item, "bitrate");
    station.votes = Number(item, "votes");
    station.clickCount = Number(item, "clickcount");
    station.hls = Flag(item, "hls", false);
    result.stations.push_back(std::move(station));
  }
  return result;
}

}  // namespace lumenote
