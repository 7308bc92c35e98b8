#pragma once

#include "app/audio/BandLevels.h"
#include "app/lighting/Frame.h"

#include <array>
#include <cstdint>

namespace lumenkey {

// The music's bars: band k (1 to 21) on column k, lit from the bottom row up.
inline constexpr int kBarRows = kMatrixRows;
using BarHeights = std::array<uint8_t, kSpectrumBands>;  // rows lit, 0 to 6; index 0 is column 1

// The bar a band's level asks for: round(6 * clamp((level + gain + 60) / 60, 0, 1))
// rows, so 60 dB below full scale (with the gain) is dark and full scale lights
// the whole column. A level or gain that is not a number counts as none
// (silence, 0 dB).
int barHeight(double levelDb, double gainDb);

// The bars as they are shown: a bar rises at once to the height its band asks
// for and falls by at most `fallRowsPerSecond` (in the time between two updates)
// towards it. The height it falls through is kept as a real number and shown at
// the nearest whole row. A fall that is not a number is the default (12); a
// negative one holds a bar up; an infinite one drops it at once.
// Leaves lit only the cells of the bars: on column k (1 to 21) the bottom
// bars[k - 1] rows; every other cell, and all of column 0, goes dark.
void keepBarCells(const BarHeights& bars, std::array<WorkingColor, kMatrixCells>& cells);

class SpectrumBars {
public:
    static constexpr double kDefaultFall = 12.0;

    // The bars at t0 (seconds of uptime) for these levels. The first update, and
    // one whose t0 is earlier than the last, falls nothing.
    const BarHeights& update(const BandLevels& levels, double gainDb, double fallRowsPerSecond, double t0);
    const BarHeights& heights() const { return shown_; }
    // Every bar dark, as at the start.
    void reset();

private:
    std::array<double, kSpectrumBands> height_{};  // 0 to 6
    BarHeights shown_{};
    double lastT0_ = 0;
    bool started_ = false;
};

} // namespace lumenkey
