#include "app/lighting/SendLevel.h"

#include <algorithm>

namespace lumenkey {

namespace {

constexpr double kDimShare = 0.25;

} // namespace

double sendLevel(double brightness, WhenAway whenAway, bool away) {
    const double level = brightness != brightness ? 1.0 : std::clamp(brightness, 0.0, 1.0);
    if (!away) {
        return level;
    }
    switch (whenAway) {
    case WhenAway::keep: return level;
    case WhenAway::dim: return level * kDimShare;
    case WhenAway::off: return 0.0;
    }
    return level;
}

void scaleFrame(Frame& frame, double level) {
    if (level >= 1.0 || level != level) {
        return;  // full light: the composed bytes go out untouched
    }
    const double factor = std::max(level, 0.0);
    for (uint8_t& channel : frame) {
        // In 0..255 by construction: a byte times a factor in 0..1.
        channel = static_cast<uint8_t>(static_cast<double>(channel) * factor);
    }
}

} // namespace lumenkey
