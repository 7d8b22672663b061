#pragma once
// Trying a station's stream address before it is saved: the media probe opens it and reads its
// stream facts; when that fails, the reason is what FFmpeg reported while the probe tried.
//
// Thread safety: ProbeAddress blocks (up to the probe's 30 s limit without progress), so callers
// run it on a worker thread and may cut it short from another thread through its stop token; it
// touches no shared state of the caller.

#include <functional>
#include <stop_token>
#include <string>

namespace lumenote {

// Returns an empty string when the address opens, else a message for the user:
// "Cannot open \"<address>\": <reason>". A stop requested meanwhile ends the check at once with
// such a message.
using TAddressCheck = std::function<std::string(const std::string& address, std::stop_token stop)>;

std::string ProbeAddress(const std::string& address, std::stop_token stop);

// What looks wrong in an address before anything is opened, in plain words, or an empty string:
// a double quote or a control character (a stream address holds neither; they come from a paste
// that took too much), or a scheme ("xyz:") that none of the player's input protocols reads. An
// address without a scheme is a file path. Instant; any thread.
std::string AddressWarning(const std::string& address);

}  // namespace lumenote
