#include "app/audio/SpectrumAnalyzer.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumenkey {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kWindowSeconds = 0.1;
// Far beyond any real stream; keeps the window (and the plan) a sane size.
constexpr double kHighestRate = 768000.0;

struct FftPlanFree {
    void operator()(kiss_fftr_state* plan) const { kiss_fftr_free(plan); }
};

double saneRate(double rate) {
    return rate > 0 && rate <= kHighestRate ? rate : kDefaultRate;
}

float playedSample(float s) {
    if (s != s) {
        return 0.0f;
    }
    return std::clamp(s, -1.0f, 1.0f);
}

} // namespace

struct SpectrumAnalyzer::Fft {
    std::unique_ptr<kiss_fftr_state, FftPlanFree> plan;
    std::vector<kiss_fft_scalar> input;
    std::vector<kiss_fft_cpx> output;
};

SpectrumAnalyzer::SpectrumAnalyzer(double sampleRate) : sampleRate_(saneRate(sampleRate)), fft_(std::make_unique<Fft>()) {
    // An even count (the real transform needs one), at least a few bins per band
    // edge's worth.
    size_t n = static_cast<size_t>(std::lround(sampleRate_ * kWindowSeconds));
    n = std::max<size_t>(n + (n % 2), 64);
    window_.resize(n);
    double sumSquares = 0;
    for (size_t i = 0; i < n; ++i) {
        // The periodic Hann window: its side lobes fall fast enough that a loud
        // low tone leaves the bands two away nearly dark.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        window_[i] = static_cast<float>(w);
        sumSquares += w * w;
    }
    // A sine of amplitude 1 leaves n * sum(w^2) / 2 in the whole two-sided
    // spectrum (Parseval), half of it on the positive side.
    fullScalePower_ = static_cast<double>(n) * sumSquares / 4.0;

    const size_t nyquistBin = n / 2;
    for (int e = 0; e <= kSpectrumBands; ++e) {
        // Bin i lies at i * rate / n Hz; band b takes the bins from its lower
        // edge (inclusive) to its upper edge (exclusive), never the DC or the
        // Nyquist bin.
        const double bin = std::ceil(bandEdgeHz(e) * static_cast<double>(n) / sampleRate_);
        firstBin_[static_cast<size_t>(e)] = std::clamp<size_t>(static_cast<size_t>(bin), 1, nyquistBin);
    }

    fft_->plan.reset(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr));
    fft_->input.resize(n);
    fft_->output.resize(nyquistBin + 1);
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

BandLevels SpectrumAnalyzer::analyze(std::span<const float> samples) {
    if (!fft_->plan) {
        return silentBands();  // KissFFT could not allocate its plan
    }
    const size_t n = window_.size();
    const size_t take = std::min(n, samples.size());
    const size_t pad = n - take;
    std::fill(fft_->input.begin(), fft_->input.begin() + static_cast<ptrdiff_t>(pad), 0.0f);
    const float* from = samples.data() + (samples.size() - take);
    for (size_t i = 0; i < take; ++i) {
        fft_->input[pad + i] = playedSample(from[i]) * window_[pad + i];
    }
    kiss_fftr(fft_->plan.get(), fft_->input.data(), fft_->output.data());

    BandLevels levels;
    for (size_t b = 0; b < static_cast<size_t>(kSpectrumBands); ++b) {
        double power = 0;
        for (size_t i = firstBin_[b]; i < firstBin_[b + 1]; ++i) {
            const double re = fft_->output[i].r;
            const double im = fft_->output[i].i;
            power += re * re + im * im;
        }
        const double db = power > 0 ? 10.0 * std::log10(power / fullScalePower_) : kSilenceDb;
        levels[b] = std::max(db, kSilenceDb);
    }
    return levels;
}

} // namespace lumenkey
