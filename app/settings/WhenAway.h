#pragma once

#include <array>
#include <string_view>

namespace lumenkey {

// What the lighting does while the user is away (the screen locked, the session
// idle, the screensaver on): stay as it is, dim to a quarter, or go dark. Stored
// under its raw value ("keep", "dim", "off"); the preferences window shows its
// display name.
enum class WhenAway : unsigned char { keep, dim, off };

inline constexpr std::array<WhenAway, 3> kAllWhenAway{WhenAway::keep, WhenAway::dim, WhenAway::off};

std::string_view rawValue(WhenAway choice);
std::string_view displayName(WhenAway choice);

// Reads a stored choice: a raw value, compared exactly; anything else keeps
// the lighting as it is.
WhenAway whenAwayFromStored(std::string_view text);

} // namespace lumenkey
