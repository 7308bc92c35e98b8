#pragma once

#include <array>
#include <cmath>

namespace lumenkey {

// The music's 21 bands, one per column 1 to 21, spaced evenly on a logarithmic
// scale from 40 Hz to 16 kHz: band k (1 to 21) covers bandEdgeHz(k - 1) up to
// bandEdgeHz(k), each a third of an octave and a little more (a ratio of
// 400^(1/21), about 1.33).
inline constexpr int kSpectrumBands = 21;
inline constexpr double kLowestBandHz = 40.0;
inline constexpr double kHighestBandHz = 16000.0;

// Edge i (0 to 21) of the bands: 40 * 400^(i / 21) Hz.
inline double bandEdgeHz(int i) {
    return kLowestBandHz * std::pow(kHighestBandHz / kLowestBandHz, static_cast<double>(i) / kSpectrumBands);
}

// The geometric middle of band k (1 to 21).
inline double bandCentreHz(int k) {
    return kLowestBandHz * std::pow(kHighestBandHz / kLowestBandHz, (k - 0.5) / kSpectrumBands);
}

// Each band's level in dB relative to full scale (a full-scale sine in the band
// reads 0 dB); index 0 is band 1. Silence and bands without sound read
// kSilenceDb, so every level is a finite number.
using BandLevels = std::array<double, kSpectrumBands>;
inline constexpr double kSilenceDb = -120.0;

inline BandLevels silentBands() {
    BandLevels levels;
    levels.fill(kSilenceDb);
    return levels;
}

} // namespace lumenkey
