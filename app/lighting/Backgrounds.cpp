#include "app/lighting/Backgrounds.h"

#include "app/lighting/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

namespace {

// Maps the sine from -1..1 to min..max. With speed 0.5, min 0.2 and max 1, t0 = 0 gives the
// middle, 0.6; t0 = 0.5 gives the peak, 1; t0 = 1.5 gives the low, 0.2.
double breath(double speed, double min, double max, double t0) {
    return (0.5 + 0.5 * fastSin(speed * t0 * kTwoPi)) * (max - min) + min;
}

// The terms of the rainbow that depend only on the tick.
struct RainbowTick {
    double t0;
    double p;  // how far the pattern has drifted
    // Time phases of the four brightness waves; their different rates keep the waves from moving
    // in step.
    double t16, t11, t20, t28;
    double level;
};

// ... and those that depend only on the row.
struct RainbowRow {
    double a;
    double aOver24;
    double sat;
    double a14, a05, a28, a35;
};

RainbowTick rainbowTick(double drift, double t0, double level) {
    return RainbowTick{t0, drift * t0 * 0.707, 1.6 * t0, 1.1 * t0, 2.0 * t0, 2.8 * t0, level};
}

RainbowRow rainbowRow(const RainbowTick& tick, int row) {
    RainbowRow r{};
    // The same p is added to the row here and to the column in rainbowCell(), so the hues slide
    // diagonally.
    r.a = row + tick.p;
    r.aOver24 = r.a / 24;
    // Saturation swings between 0.8 and 1; the min guards the upper end.
    r.sat = std::min(0.8 + 0.2 * (0.5 + 0.5 * fastSin(r.a * 0.9)), 1.0);
    r.a14 = 1.4 * r.a;
    r.a05 = 0.5 * r.a;
    r.a28 = 2.8 * r.a;
    r.a35 = 3.5 * r.a;
    return r;
}

WorkingColor rainbowCell(const RainbowTick& tick, const RainbowRow& row, int col) {
    const double b = col + tick.p;
    const double u = b / 22 + row.aOver24;
    // Keeps the fraction as the hue. Row 3, column 11 without drift gives 11/22 + 3/24 = 0.625. A
    // negative drift can make u negative, and trunc then leaves a negative fraction: -0.25 becomes
    // 0.75.
    double hue = u - std::trunc(u);
    if (hue < 0) {
        hue += 1;
    }
    const Rgb c = unpackRgb(hsvToRGB(hue, row.sat, 1.0) & 0xFFFFFF);

    // The wave weights 1, 0.55, 0.35 and 0.2 add up to 2.1, so the division brings the sum into
    // -1..1 and v into -0.55..1.45. With all sines at 0, v is 0.45 and k is 0.08 + 0.92 * 0.45 =
    // 0.494.
    double w = fastSin(0.8 * b + row.a14 + tick.t16);
    w += 0.55 * fastSin(-1.5 * b + row.a05 + tick.t11);
    w += 0.35 * fastSin(2.2 * b + row.a28 - tick.t20);
    const double v = (0.2 * fastSin(-0.6 * b + row.a35 + tick.t28) + w) / 2.1 + 0.45;
    // Every cell keeps at least 8 % of its colour; the waves saturate at full.
    const double k = v >= 1 ? 1.0 : 0.08 + 0.92 * std::max(v, 0.0);
    // The level comes after the 8 % floor, so a level of 0 still gives black.
    const double scale = k * tick.level;
    return WorkingColor{truncChannel(c.r * scale), truncChannel(c.g * scale), truncChannel(c.b * scale)};
}

double rainbowDrift(BackgroundType mode, const LightingSettings& s) {
    return mode == BackgroundType::breathingGradient ? s.gradientDriftSpeed : s.staticGradientDriftSpeed;
}

WorkingColor uniformColor(BackgroundType mode, double level, const LightingSettings& s) {
    if (mode == BackgroundType::breathingColor) {
        return WorkingColor{truncChannel(s.breathingColorRed * 255 * level),
                            truncChannel(s.breathingColorGreen * 255 * level),
                            truncChannel(s.breathingColorBlue * 255 * level)};
    }
    // The solid colour does not breathe: its own brightness, not the level.
    return WorkingColor{truncChannel(s.staticSolidRed * 255 * s.staticSolidBrightness),
                        truncChannel(s.staticSolidGreen * 255 * s.staticSolidBrightness),
                        truncChannel(s.staticSolidBlue * 255 * s.staticSolidBrightness)};
}

} // namespace

double backgroundLevel(BackgroundType mode, const LightingSettings& s, double t0) {
    switch (mode) {
    case BackgroundType::off:
    case BackgroundType::solidColor:
        return 0.0;
    case BackgroundType::gradient:
    case BackgroundType::audioSpectrum:
        return s.staticGradientBrightness;
    case BackgroundType::breathingGradient:
        return breath(s.gradientBreathSpeed, s.gradientBreathMin, s.gradientBreathMax, t0);
    case BackgroundType::breathingColor:
        return breath(s.breathingColorBreathSpeed, s.breathingColorBreathMin, s.breathingColorBreathMax, t0);
    }
    return 0.0;
}

WorkingColor backgroundColor(BackgroundType mode, int row, int col, double t0, double level,
                             const LightingSettings& s) {
    switch (mode) {
    case BackgroundType::off:
        return {};
    case BackgroundType::gradient:
    case BackgroundType::breathingGradient:
    case BackgroundType::audioSpectrum: {
        const RainbowTick tick = rainbowTick(rainbowDrift(mode, s), t0, level);
        return rainbowCell(tick, rainbowRow(tick, row), col);
    }
    case BackgroundType::breathingColor:
    case BackgroundType::solidColor:
        return uniformColor(mode, level, s);
    }
    return {};
}

void fillBackground(BackgroundType mode, double t0, double level, const LightingSettings& s,
                    std::array<WorkingColor, kMatrixCells>& cells) {
    switch (mode) {
    case BackgroundType::off:
        cells.fill(WorkingColor{});
        return;
    case BackgroundType::gradient:
    case BackgroundType::breathingGradient:
    case BackgroundType::audioSpectrum: {
        const RainbowTick tick = rainbowTick(rainbowDrift(mode, s), t0, level);
        for (int row = 0; row < kMatrixRows; ++row) {
            const RainbowRow rowTerms = rainbowRow(tick, row);
            for (int col = 0; col < kMatrixColumns; ++col) {
                cells[static_cast<size_t>(row * kMatrixColumns + col)] = rainbowCell(tick, rowTerms, col);
            }
        }
        return;
    }
    case BackgroundType::breathingColor:
    case BackgroundType::solidColor:
        cells.fill(uniformColor(mode, level, s));
        return;
    }
}

} // namespace lumenkey
