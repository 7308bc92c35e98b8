#include "app/lighting/SpectrumBars.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

int barHeight(double levelDb, double gainDb) {
    if (levelDb != levelDb) {
        return 0;
    }
    if (gainDb != gainDb) {
        gainDb = 0;
    }
    const double share = std::clamp((levelDb + gainDb + 60.0) / 60.0, 0.0, 1.0);
    // An infinite level against the opposite infinite gain is no sound.
    if (share != share) {
        return 0;
    }
    return static_cast<int>(std::lround(kBarRows * share));
}

void keepBarCells(const BarHeights& bars, std::array<WorkingColor, kMatrixCells>& cells) {
    for (int col = 0; col < kMatrixColumns; ++col) {
        const int lit = col >= 1 && col <= kSpectrumBands ? std::min<int>(bars[static_cast<size_t>(col - 1)], kBarRows) : 0;
        for (int row = 0; row < kMatrixRows - lit; ++row) {
            cells[static_cast<size_t>(row * kMatrixColumns + col)] = WorkingColor{};
        }
    }
}

const BarHeights& SpectrumBars::update(const BandLevels& levels, double gainDb, double fallRowsPerSecond, double t0) {
    if (fallRowsPerSecond != fallRowsPerSecond) {
        fallRowsPerSecond = kDefaultFall;
    }
    double elapsed = 0;
    if (std::isfinite(t0)) {
        if (started_ && t0 > lastT0_) {
            elapsed = t0 - lastT0_;
        }
        if (!started_ || t0 > lastT0_) {
            lastT0_ = t0;
        }
        started_ = true;
    }
    // 0 to infinity rows; an infinite rate over no time falls nothing.
    const double fall = fallRowsPerSecond <= 0 || elapsed == 0 ? 0.0 : fallRowsPerSecond * elapsed;
    for (size_t b = 0; b < height_.size(); ++b) {
        const double wanted = barHeight(levels[b], gainDb);
        double& h = height_[b];
        h = wanted >= h ? wanted : std::max(wanted, h - fall);
        shown_[b] = static_cast<uint8_t>(std::lround(h));
    }
    return shown_;
}

void SpectrumBars::reset() {
    height_.fill(0);
    shown_.fill(0);
    started_ = false;
    lastT0_ = 0;
}

} // namespace lumenkey
