#include "app/lighting/ColorMath.h"

#include "app/lighting/Frame.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

namespace {

// Truncate toward zero, then clamp to a byte. NaN gives 0, and values far out of
// range never reach an integer conversion.
uint32_t byteChannel(double value) {
    if (!(value > 0)) {
        return 0;
    }
    if (value >= 255) {
        return 255;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

const std::array<double, kSineTableSize>& sineTable() {
    // A function-local static: initialised exactly once, and a concurrent first
    // caller waits for it.
    static const std::array<double, kSineTableSize> table = [] {
        std::array<double, kSineTableSize> t{};
        for (int i = 0; i < kSineTableSize; ++i) {
            t[static_cast<size_t>(i)] = std::sin((static_cast<double>(i) * kTwoPi) * 0.000244140625);
        }
        return t;
    }();
    return table;
}

double fastSin(double x) {
    double r = std::fmod(x, kTwoPi);
    if (!(r >= 0)) {
        r += kTwoPi;
    }
    const double v = r / kTwoPi * 4096;
    // 0 <= v <= 4096 for every finite x; NaN (from a non-finite x) fails the test.
    if (!(v >= 0 && v <= 4096)) {
        return 0.0;
    }
    const auto i = static_cast<int>(v) % kSineTableSize;
    return sineTable()[static_cast<size_t>(i)];
}

uint32_t hsvToRGB(double h, double s, double v) {
    const double hh = h * 6;
    // trunc(hh) mod 6 with the dividend's sign, done in doubles: exact for every
    // finite hh (fmod is exact), so a huge hh needs no integer conversion.
    const double sectorD = std::fmod(std::trunc(hh), 6.0);
    const int sector = std::isnan(sectorD) ? 0 : static_cast<int>(sectorD);
    const double c = s * v;
    const double f = std::fmod(hh, 2);
    const double x = c * (1 - std::fabs(f - 1));
    const double m = v - c;
    double r = 0;
    double g = 0;
    double b = 0;
    switch (sector) {
    case 0:
        r = c, g = x, b = 0;
        break;
    case 1:
        r = x, g = c, b = 0;
        break;
    case 2:
        r = 0, g = c, b = x;
        break;
    case 3:
        r = 0, g = x, b = c;
        break;
    case 4:
        r = x, g = 0, b = c;
        break;
    default:  // 5 and every negative sector
        r = c, g = 0, b = x;
        break;
    }
    const uint32_t red = byteChannel((r + m) * 255);
    const uint32_t green = byteChannel((g + m) * 255);
    const uint32_t blue = byteChannel((b + m) * 255);
    return red | green << 8 | blue << 16;
}

uint32_t gradientColor(int64_t row, int64_t col, double time, double drift) {
    const double p = time * drift * 0.707;
    const double a = static_cast<double>(row) + p;
    const double u = (static_cast<double>(col) + p) / 22 + a / 24;
    double hue = u - std::trunc(u);
    if (hue < 0) {
        hue += 1;
    }
    const double sat = std::min(0.8 + 0.2 * (0.5 + 0.5 * fastSin(a * 0.9)), 1.0);
    return hsvToRGB(hue, sat, 1.0) & 0xFFFFFF;
}

} // namespace lumenkey
