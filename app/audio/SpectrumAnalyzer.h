#pragma once

#include "app/audio/BandLevels.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace lumenkey {

// The band levels of the last 100 ms of sound (KissFFT, real transform, Hann
// window). 100 ms is the longest window the bars may lag by, and the one that
// tells the narrow low bands apart: at 48 kHz its bins lie 10 Hz apart, so band
// 1 (40 to 53 Hz) has two bins of its own, and a tone in the middle of one low
// band reads more than 10 dB lower in the next.
//
// Levels are powers summed over the bins whose frequency lies in the band,
// relative to the whole power a full-scale sine leaves in the spectrum (the same
// wherever it lies), so a full-scale sine well inside a band reads 0 dB and a
// tone on the edge between two bands reads about -3 dB in each.
//
// Samples are taken as an output plays them: a sample beyond full scale is
// clipped to -1 or 1, and one that is not a number is silence.
// Not thread-safe: one analyser per thread.
class SpectrumAnalyzer {
public:
    // `sampleRate` in Hz; one that is not a positive number (or absurdly high)
    // is taken as 48 kHz.
    explicit SpectrumAnalyzer(double sampleRate);
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    double sampleRate() const { return sampleRate_; }
    // How many samples one analysis looks at: 100 ms, an even count.
    size_t windowSize() const { return window_.size(); }

    // The levels of the last windowSize() samples of `samples` (oldest first);
    // with fewer, the missing older ones are silence.
    BandLevels analyze(std::span<const float> samples);

private:
    struct Fft;  // KissFFT's plan and buffers

    double sampleRate_;
    std::vector<float> window_;
    // Band b (0 to 20) covers the bins firstBin_[b] to firstBin_[b + 1] - 1.
    std::array<size_t, kSpectrumBands + 1> firstBin_{};
    double fullScalePower_ = 1.0;
    std::unique_ptr<Fft> fft_;
};

} // namespace lumenkey
