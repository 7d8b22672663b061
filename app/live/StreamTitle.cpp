/*
 * Finds the StreamTitle value in an ICY metadata packet and passes on the cleaned title only when
 * it differs from the one last given out.
 */
#include "app/live/StreamTitle.h"

#include "platform/TextClean.h"

namespace lumenote {
namespace {

constexpr std::string_view kKey = "StreamTitle='";

}  // namespace

std::optional<std::string> IcyStreamTitle(std::string_view packet) {
  const size_t key = packet.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const size_t start = key + kKey.size();
  size_t end = packet.find("';Stream", start);
  // In "StreamTitle='It's';StreamUrl='x';" the "';Stream" search ends the value after "It's";
  // without it, the last "';" is used, then the last quote, then the packet's end.
  if (end == std::string_view::npos) end = packet.rfind("';");
  if (end == std::string_view::npos || end < start) end = packet.rfind('\'');
  if (end == std::string_view::npos || end < start) end = packet.size();
  return std::string(packet.substr(start, end - start));
}

std::optional<std::string> TStreamTitle::Take(std::string_view packet) {
  const std::optional<std::string> raw = IcyStreamTitle(packet);
  if (!raw) return std::nullopt;
  std::string title = CleanLine(*raw, kMaxChars);
  // An empty title counts too, so silence after a title is reported once.
  if (title == FShown) return std::nullopt;
  FShown = title;
  return title;
}

}  // namespace lumenote
