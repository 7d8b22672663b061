#pragma once
// What a station says is on air: the "StreamTitle" of its ICY metadata, cleaned to one short
// line (platform/TextClean.h: Latin-1 or broken UTF-8 read safely, control characters and line
// breaks gone, the length capped), so that it cannot forge a subtitle cue, a history line or a
// file name. A repeat of the title shown is dropped.
//
// Thread safety: none; the window uses it on the UI thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumenote {

// The raw value of StreamTitle='...' in a metadata packet, or nothing when the packet has none.
// The value ends at the "';" before the next field (StreamUrl=...) or the packet's last "';",
// so a title holding "'" stays whole.
std::optional<std::string> IcyStreamTitle(std::string_view packet);

class TStreamTitle {
 public:
  static constexpr size_t kMaxChars = 160;

  // The cleaned title of a packet when it differs from the one shown (empty: the station says
  // nothing is on air), else nothing.
  std::optional<std::string> Take(std::string_view packet);
  // A new station: nothing shown.
  void Reset() { FShown.clear(); }
  const std::string& Shown() const { return FShown; }

 private:
  std::string FShown;
};

}  // namespace lumenote
