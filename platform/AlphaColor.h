#pragma once
// The colour type shared by the settings and the player.

#include <cstdint>

namespace lumenote {

// Unsigned 32-bit ARGB, alpha in the top byte.
using TAlphaColor = uint32_t;

}  // namespace lumenote
