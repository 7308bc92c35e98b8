// The music's bars in a whole frame: lit cells take the gradient's colour at
// that moment, the rest is dark, and the selected effect draws over it as over
// any background.

#include "app/lighting/Backgrounds.h"
#include "app/lighting/Composer.h"
#include "app/lighting/Effects.h"
#include "tests/unit/lighting/FrameCells.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumenkey {
namespace {

LightingSettings spectrum() {
    LightingSettings s = withBackground(BackgroundType::audioSpectrum);
    s.staticGradientBrightness = 0.9;
    s.staticGradientDriftSpeed = 0.6;
    return s;
}

BarHeights someBars() {
    BarHeights bars{};
    for (size_t b = 0; b < bars.size(); ++b) {
        bars[b] = static_cast<uint8_t>(b % 7);  // 0 to 6 rows across the columns
    }
    return bars;
}

TEST(SpectrumFrame, BarsTakeTheGradientsColoursAndTheRestIsDark) {
    const LightingSettings s = spectrum();
    LightingSettings gradient = s;
    gradient.background = BackgroundType::gradient;
    const BarHeights bars = someBars();
    for (const double t0 : {0.0, 3.25, 98765.4321}) {
        const Frame frame = composeFrame(s, {}, t0, {}, bars);
        const Frame rainbow = composeFrame(gradient, {}, t0);
        for (int row = 0; row < kMatrixRows; ++row) {
            for (int col = 0; col < kMatrixColumns; ++col) {
                const int lit = col >= 1 ? bars[static_cast<size_t>(col - 1)] : 0;
                const Rgb expected = row >= kMatrixRows - lit ? cellOf(rainbow, row, col) : Rgb{};
                ASSERT_EQ(cellOf(frame, row, col), expected) << row << "," << col << " t0=" << t0;
            }
        }
    }
    // No bars (silence, no sound server): every key dark.
    const Frame dark = composeFrame(s, {}, 5.0, {}, BarHeights{});
    EXPECT_EQ(dark, Frame{});
}

TEST(SpectrumFrame, TheEffectDrawsOverTheBars) {
    LightingSettings s = spectrum();
    s.effect = EffectType::ripple;
    const double t0 = 100.0;
    // A press on the top row of a dark column and one in a full column.
    const std::vector<KeyEvent> events = {makeKeyEvent(0, 2, std::nullopt, t0 - 0.1, 1.0),
                                          makeKeyEvent(3, 10, std::nullopt, t0 - 0.2, 1.0)};
    BarHeights bars{};
    bars[9] = 6;  // column 10
    const Frame frame = composeFrame(s, events, t0, {}, bars);
    LightingSettings gradient = s;
    gradient.background = BackgroundType::gradient;
    const double level = backgroundLevel(BackgroundType::gradient, gradient, t0);
    for (int row = 0; row < kMatrixRows; ++row) {
        for (int col = 0; col < kMatrixColumns; ++col) {
            WorkingColor w = col == 10 ? backgroundColor(BackgroundType::gradient, row, col, t0, level, gradient)
                                       : WorkingColor{};
            for (const auto& e : events) {
                if (auto add = rippleContribution(e, row, col, t0, s)) {
                    brighten(w, *add);
                }
            }
            ASSERT_EQ(cellOf(frame, row, col), (Rgb{storeChannel(w.r), storeChannel(w.g), storeChannel(w.b)}))
                << row << "," << col;
        }
    }
    EXPECT_NE(cellOf(frame, 0, 2), Rgb{});  // the ripple lights a key no bar reaches
}

// Painted keys take the place of the bars' cells, lit or dark; live colours lie
// over everything.
TEST(SpectrumFrame, KeyColoursGoInPlaceOfTheBars) {
    const LightingSettings s = spectrum();
    BarHeights bars{};
    bars[0] = 6;  // column 1 lit
    KeyColorLayer painted;
    painted.set(5, 1, Rgb{1, 2, 3});    // on a lit cell
    painted.set(0, 7, Rgb{4, 5, 6});    // on a dark one
    KeyColorLayer live;
    live.set(0, 7, Rgb{7, 8, 9});
    const Frame frame = composeFrame(s, {}, 3.0, KeyLayers{&painted, nullptr}, bars);
    EXPECT_EQ(cellOf(frame, 5, 1), (Rgb{1, 2, 3}));
    EXPECT_EQ(cellOf(frame, 0, 7), (Rgb{4, 5, 6}));
    EXPECT_NE(cellOf(frame, 4, 1), Rgb{});
    EXPECT_EQ(cellOf(frame, 0, 8), Rgb{});
    const Frame over = composeFrame(s, {}, 3.0, KeyLayers{&painted, &live}, bars);
    EXPECT_EQ(cellOf(over, 0, 7), (Rgb{7, 8, 9}));
}

TEST(SpectrumFrame, OtherBackgroundsIgnoreTheBars) {
    for (const auto mode : BackgroundType::allCases()) {
        if (mode == BackgroundType::audioSpectrum) {
            continue;
        }
        LightingSettings s = spectrum();
        s.background = mode;
        EXPECT_EQ(composeFrame(s, {}, 7.5, {}, someBars()), composeFrame(s, {}, 7.5)) << mode.rawValue();
    }
}

TEST(SpectrumFrame, OddGradientSettingsStayInRange) {
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        LightingSettings s = spectrum();
        s.staticGradientBrightness = odd;
        s.staticGradientDriftSpeed = odd;
        BarHeights full;
        full.fill(6);
        (void)composeFrame(s, {}, 12.0, {}, full);  // neither hangs nor trips the sanitizers
    }
}

} // namespace
} // namespace lumenkey
