#include "app/lighting/KeyEvent.h"

#include "app/lighting/ColorMath.h"

namespace lumenkey {

KeyEvent makeKeyEvent(int64_t row, int64_t col, std::optional<char32_t> glyph, double time, double drift) {
    KeyEvent event;
    event.time = time;
    event.row = row;
    event.col = col;
    event.color = unpackRgb(gradientColor(row, col, time, drift));
    // The left half of the matrix (columns 0-10) sends a centipede left.
    event.direction = col >= 11 ? 1 : -1;
    event.glyph = glyph;
    return event;
}

} // namespace lumenkey
