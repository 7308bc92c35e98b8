/*
 * Measures how well two colours stand apart and searches for the faintest text colour that still
 * reads. Channels are linearised, weighted into a luminance and compared as a ratio;
 * secondaryTextColour bisects the blend between text and background on that ratio.
 */
#include "app/gui/Contrast.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

namespace {

double linear(double channel) {  // 0..1 gamma-encoded -> 0..1 linear light
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// `t` runs from 0 (`from`) to 1 (`to`). Alpha is not carried over: the result is opaque.
QColor mix(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

} // namespace

double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor secondaryTextColour(const QColor& text, const QColor& background, double minimumRatio) {
    const double wanted = minimumRatio + 0.1;  // spare for the rounding of the channels
    if (contrastRatio(text, background) <= wanted) {
        return text;
    }
    // The ratio falls steadily as the colour moves toward the background.
    double keeps = 0.0;
    double fails = 1.0;
    // `keeps` holds a blend that met the ratio, `fails` one taken not to: at 1 the text equals the
    // background and the ratio is 1. After 24 halvings they are about 6e-8 apart, far less than
    // one step of an 8-bit channel.
    for (int i = 0; i < 24; ++i) {
        const double t = (keeps + fails) / 2.0;
        (contrastRatio(mix(text, background, t), background) >= wanted ? keeps : fails) = t;
    }
    return mix(text, background, keeps);
}

} // namespace lumenkey
