#pragma once

#include <array>
#include <cstdint>

namespace lumenkey {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr int kSineTableSize = 4096;

// Entry i = sin((i * 2pi) * (1/4096)). Built once, on first use, by whichever
// thread comes first; safe against concurrent first use.
const std::array<double, kSineTableSize>& sineTable();

// The table sine of x radians, without interpolation: the sine of x rounded down
// to a multiple of 2pi/4096. Result in -1..1. A non-finite x gives 0.
double fastSin(double x);

// h in turns (0..1 is one hue circle), s and v in 0..1. Returns the packed
// colour: red in bits 0-7, green 8-15, blue 16-23; each channel truncated, then
// clamped to 0..255. Any input, NaN included, gives some colour without UB.
uint32_t hsvToRGB(double h, double s, double v);

// The rainbow's colour at a cell and moment for a drift speed (cells per second
// times 0.707 along both axes): hue from the position, saturation swinging between
// 0.8 and 1 down the rows. Packed as hsvToRGB.
uint32_t gradientColor(int64_t row, int64_t col, double time, double drift);

} // namespace lumenkey
