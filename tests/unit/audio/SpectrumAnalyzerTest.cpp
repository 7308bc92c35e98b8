#include "app/audio/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

constexpr double kRate = 48000.0;

struct Tone {
    double hz;
    double amplitude;  // 1 is full scale
};

// One analysis window (and a little more, older) of the tones added up, plus `dc`.
std::vector<float> signal(std::initializer_list<Tone> tones, double dc = 0.0, double seconds = 0.15) {
    std::vector<float> s(static_cast<size_t>(kRate * seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        double v = dc;
        for (const Tone& t : tones) {
            v += t.amplitude * std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(i) / kRate + 0.3);
        }
        s[i] = static_cast<float>(v);
    }
    return s;
}

double db(double amplitude) { return 20.0 * std::log10(amplitude); }

// The band (1 to 21) that reads loudest.
int loudestBand(const BandLevels& levels) {
    return static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin()) + 1;
}

double loudestOtherThan(const BandLevels& levels, std::initializer_list<int> bands) {
    double loudest = -std::numeric_limits<double>::infinity();
    for (int b = 1; b <= kSpectrumBands; ++b) {
        if (std::find(bands.begin(), bands.end(), b) == bands.end()) {
            loudest = std::max(loudest, levels[static_cast<size_t>(b - 1)]);
        }
    }
    return loudest;
}

double level(const BandLevels& levels, int band) { return levels[static_cast<size_t>(band - 1)]; }

std::string describe(const BandLevels& levels) {
    std::string text;
    for (const double l : levels) {
        text += std::to_string(static_cast<int>(std::lround(l))) + " ";
    }
    return text;
}

TEST(BandEdges, TwentyOneLogarithmicBandsFrom40HzTo16kHz) {
    EXPECT_DOUBLE_EQ(bandEdgeHz(0), 40.0);
    EXPECT_NEAR(bandEdgeHz(kSpectrumBands), 16000.0, 1e-9);
    EXPECT_NEAR(bandEdgeHz(1), 53.21, 0.01);
    // Band 4 holds 100 Hz and band 17 5 kHz, as the bars show them.
    EXPECT_LT(bandEdgeHz(3), 100.0);
    EXPECT_GT(bandEdgeHz(4), 100.0);
    EXPECT_LT(bandEdgeHz(16), 5000.0);
    EXPECT_GT(bandEdgeHz(17), 5000.0);
    for (int i = 1; i <= kSpectrumBands; ++i) {
        EXPECT_NEAR(bandEdgeHz(i) / bandEdgeHz(i - 1), std::pow(400.0, 1.0 / 21), 1e-12);
        EXPECT_NEAR(bandCentreHz(i), std::sqrt(bandEdgeHz(i - 1) * bandEdgeHz(i)), 1e-9);
    }
}

TEST(SpectrumAnalyzer, WindowIs100Milliseconds) {
    EXPECT_EQ(SpectrumAnalyzer(48000).windowSize(), 4800u);
    EXPECT_EQ(SpectrumAnalyzer(44100).windowSize(), 4410u);
    // A rate that is not one is taken as 48 kHz.
    for (const double bad : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(SpectrumAnalyzer(bad).windowSize(), 4800u) << bad;
    }
}

// A full-scale sine in the middle of each band reads about 0 dB there, and the
// neighbouring bands read far lower: the narrow low bands are told apart.
TEST(SpectrumAnalyzer, ASineAtEachBandsCentreLightsThatBand) {
    for (const double rate : {48000.0, 44100.0}) {
        SpectrumAnalyzer analyzer(rate);
        for (int band = 1; band <= kSpectrumBands; ++band) {
            std::vector<float> s(static_cast<size_t>(rate * 0.1));
            for (size_t i = 0; i < s.size(); ++i) {
                s[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * bandCentreHz(band) * static_cast<double>(i) / rate));
            }
            const BandLevels levels = analyzer.analyze(s);
            SCOPED_TRACE("band " + std::to_string(band) + " at " + std::to_string(rate) + " Hz: " + describe(levels));
            EXPECT_EQ(loudestBand(levels), band);
            EXPECT_NEAR(level(levels, band), 0.0, 1.0);
            EXPECT_LT(loudestOtherThan(levels, {band}), -9.0);
            for (int other = 1; other <= kSpectrumBands; ++other) {
                if (std::abs(other - band) >= 3) {
                    EXPECT_LT(level(levels, other), -50.0) << "band " << other;
                }
            }
        }
    }
}

struct SignalCase {
    const char* name;
    std::vector<float> samples;
    // The bands of the tones, each expected to read within `tolerance` dB of
    // `expectedDb`.
    std::vector<int> lit;
    double expectedDb;
    double tolerance;
    // A band next to a lit one reads at least this much below it (a tone near
    // a band's edge spills into the next band through the window's main lobe).
    double neighbourBelowDb;
    // Every band further away reads below this.
    double farBelowDb;
};

int distanceToLit(int band, const std::vector<int>& lit) {
    int d = kSpectrumBands;
    for (const int l : lit) {
        d = std::min(d, std::abs(band - l));
    }
    return d;
}

TEST(SpectrumAnalyzer, LevelsOfSyntheticSignals) {
    const double edge_7_8 = bandEdgeHz(7);  // between bands 7 and 8
    const std::vector<SignalCase> cases = {
        {"silence", signal({}), {}, 0, 0, 0, kSilenceDb + 1e-9},
        // 100 Hz lies 6 Hz above band 4's lower edge.
        {"a 100 Hz tone at half scale", signal({{100, 0.5}}), {4}, db(0.5), 1.0, 6, -50},
        {"a 5 kHz tone at half scale", signal({{5000, 0.5}}), {17}, db(0.5), 1.0, 40, -50},
        {"a quiet 1 kHz tone", signal({{1000, 0.001}}), {12}, -60, 1.0, 20, -100},
        // Its power splits between the two bands: about -3 dB in each.
        {"a tone on the edge between two bands", signal({{edge_7_8, 1.0}}), {7, 8}, -3.0, 1.5, 15, -50},
        {"two tones at once", signal({{61.4, 0.5}, {1900, 0.5}}), {2, 14}, db(0.5), 1.0, 8, -50},
        // A constant offset is no sound; with a tone it changes nothing.
        {"DC", signal({}, 0.5), {}, 0, 0, 0, -90},
        {"DC and a tone", signal({{350, 0.5}}, 0.3), {8}, db(0.5), 1.0, 10, -50},
    };
    SpectrumAnalyzer analyzer(kRate);
    for (const SignalCase& c : cases) {
        const BandLevels levels = analyzer.analyze(c.samples);
        SCOPED_TRACE(std::string(c.name) + ": " + describe(levels));
        for (int band = 1; band <= kSpectrumBands; ++band) {
            const int d = distanceToLit(band, c.lit);
            if (d == 0) {
                EXPECT_NEAR(level(levels, band), c.expectedDb, c.tolerance) << "band " << band;
            } else if (d == 1) {
                EXPECT_LT(level(levels, band), c.expectedDb - c.neighbourBelowDb) << "band " << band;
            } else {
                EXPECT_LT(level(levels, band), c.farBelowDb) << "band " << band;
            }
        }
    }
}

// Samples beyond full scale are clipped as an output clips them: a sine of three
// times full scale becomes nearly a square wave, whose fundamental reads above
// 0 dB and whose odd harmonics light the bands of 3 and 5 times its frequency.
TEST(SpectrumAnalyzer, ClippingIsHeardAsAnOutputPlaysIt) {
    SpectrumAnalyzer analyzer(kRate);
    const BandLevels levels = analyzer.analyze(signal({{200, 3.0}}));
    SCOPED_TRACE(describe(levels));
    EXPECT_EQ(loudestBand(levels), 6);
    EXPECT_NEAR(level(levels, 6), db(4.0 / std::numbers::pi), 1.0);
    EXPECT_GT(level(levels, 10), -15);  // 600 Hz
    EXPECT_GT(level(levels, 12), -20);  // 1 kHz
    EXPECT_LT(level(levels, 6), 3.0);   // never louder than a full-scale square
}

TEST(SpectrumAnalyzer, SamplesThatAreNoNumbersAreSilence) {
    SpectrumAnalyzer analyzer(kRate);
    std::vector<float> s = signal({{1000, 0.5}});
    for (size_t i = 0; i < s.size(); i += 7) {
        s[i] = std::numeric_limits<float>::quiet_NaN();
    }
    s[5] = std::numeric_limits<float>::infinity();
    s[11] = -std::numeric_limits<float>::infinity();
    const BandLevels levels = analyzer.analyze(s);
    for (const double l : levels) {
        EXPECT_TRUE(std::isfinite(l));
    }
    EXPECT_EQ(loudestBand(levels), 12);
}

TEST(SpectrumAnalyzer, AShortStretchIsSilencePadded) {
    SpectrumAnalyzer analyzer(kRate);
    EXPECT_EQ(analyzer.analyze({}), silentBands());
    // 50 ms of a tone: half the window, so it reads lower, in its band.
    const BandLevels levels = analyzer.analyze(signal({{1000, 1.0}}, 0, 0.05));
    EXPECT_EQ(loudestBand(levels), 12);
    EXPECT_LT(level(levels, 12), -1.0);
    EXPECT_GT(level(levels, 12), -12.0);
}

} // namespace
} // namespace lumenkey
