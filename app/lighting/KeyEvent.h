#pragma once

#include "app/lighting/Frame.h"

#include <cstdint>
#include <optional>

namespace lumenkey {

// One key press as the effects draw it; its colour and direction are fixed at the
// press.
struct KeyEvent {
    double time = 0;  // uptime seconds at the press
    int64_t row = 0;
    int64_t col = 0;
    Rgb color;
    int64_t direction = -1;  // the way a centipede leaves: -1 left, +1 right
    std::optional<char32_t> glyph;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The press of (row, col) at uptime `time`, coloured by the rainbow at that key
// and moment with the selected effect's drift.
KeyEvent makeKeyEvent(int64_t row, int64_t col, std::optional<char32_t> glyph, double time, double drift);

} // namespace lumenkey
