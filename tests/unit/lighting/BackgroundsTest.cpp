#include "app/lighting/Backgrounds.h"
#include "app/lighting/ColorMath.h"
#include "app/lighting/Composer.h"
#include "tests/unit/lighting/FrameCells.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumenkey {
namespace {

// ASSERT_EQ leaves only this helper at the first wrong cell; the calling test goes on with its
// next statement.
void expectEveryCell(const Frame& frame, Rgb expected) {
    for (int row = 0; row < kMatrixRows; ++row) {
        for (int col = 0; col < kMatrixColumns; ++col) {
            ASSERT_EQ(cellOf(frame, row, col), expected) << row << "," << col;
        }
    }
}

TEST(Backgrounds, OffIsDark) {
    const Frame frame = composeFrame(withBackground(BackgroundType::off), {}, 1234.5);
    expectEveryCell(frame, Rgb{0, 0, 0});
}

TEST(Backgrounds, SolidColorWithDefaults) {
    const Frame frame = composeFrame(withBackground(BackgroundType::solidColor), {}, 77.0);
    expectEveryCell(frame, Rgb{25, 165, 255});
}

TEST(Backgrounds, BreathingColorWithDefaults) {
    const LightingSettings s = withBackground(BackgroundType::breathingColor);
    struct Case {
        double t0;
        double level;
        Rgb cell;
    };
    // The level swings by 0.07 around 0.11, with its peak at 1 s and its low at 3 s. Channels are
    // cut, not rounded: at level 0.18 the colour 25, 165, 255 gives 4.5, 29.7 and 45.9, stored as
    // 4, 29 and 45.
    const Case cases[] = {
        {0.0, 0.11, {2, 18, 28}},
        {1.0, 0.18, {4, 29, 45}},
        {3.0, 0.04, {1, 6, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(backgroundLevel(s.background, s, c.t0), c.level, 1e-12) << c.t0;
        expectEveryCell(composeFrame(s, {}, c.t0), c.cell);
    }
}

TEST(Backgrounds, GradientCellsAtTimeZero) {
    LightingSettings s = withBackground(BackgroundType::gradient);
    // Full brightness leaves the waves as the only dimming. In cell 0,0 at time zero every sine is
    // 0, so the factor is 0.08 + 0.92 * 0.45 = 0.494, and a red of 255 becomes 125.97, stored as
    // 125.
    s.staticGradientBrightness = 1.0;
    const Frame frame = composeFrame(s, {}, 0.0);
    EXPECT_EQ(cellOf(frame, 0, 0), (Rgb{125, 12, 12}));
    EXPECT_EQ(cellOf(frame, 3, 10), (Rgb{1, 11, 20}));
}

TEST(Backgrounds, BreathingGradientWithDefaults) {
    const LightingSettings s = withBackground(BackgroundType::breathingGradient);
    EXPECT_NEAR(backgroundLevel(s.background, s, 0.0), 0.11, 1e-12);
    // The same cell at level 0.11: 255 * 0.494 * 0.11 is 13.86, stored as 13.
    EXPECT_EQ(cellOf(composeFrame(s, {}, 0.0), 0, 0), (Rgb{13, 1, 1}));
}

TEST(Backgrounds, RainbowAtLevelZeroIsDark) {
    LightingSettings gradient = withBackground(BackgroundType::gradient);
    gradient.staticGradientBrightness = 0;
    LightingSettings breathing = withBackground(BackgroundType::breathingGradient);
    breathing.gradientBreathMin = 0;
    breathing.gradientBreathMax = 0;
    for (const double t0 : {0.0, 1.7, 5000.3}) {
        expectEveryCell(composeFrame(gradient, {}, t0), Rgb{0, 0, 0});
        expectEveryCell(composeFrame(breathing, {}, t0), Rgb{0, 0, 0});
    }
}

TEST(Backgrounds, BreathSwingsBetweenMinAndMaxAndMinAboveMaxInverts) {
    LightingSettings s = withBackground(BackgroundType::breathingGradient);
    s.gradientBreathSpeed = 0.5;  // one breath every 2 s
    s.gradientBreathMin = 0.2;
    s.gradientBreathMax = 0.6;
    EXPECT_DOUBLE_EQ(backgroundLevel(s.background, s, 0.5), 0.6);  // a quarter turn
    EXPECT_DOUBLE_EQ(backgroundLevel(s.background, s, 1.5), 0.2);  // three quarters
    // A reversed range is neither reordered nor clamped: the quarter turn that gave 0.6 now gives
    // 0.2.
    std::swap(s.gradientBreathMin, s.gradientBreathMax);
    EXPECT_DOUBLE_EQ(backgroundLevel(s.background, s, 0.5), 0.2);
}

// The rainbow of one cell written out in full, nothing computed once per row or
// tick: the base colour is the key's gradientColor, dimmed by the waves.
WorkingColor rainbowWrittenOut(int row, int col, double t0, double drift, double level) {
    // Row and column get the same shift, so the pattern moves along the diagonal and stands
    // unshifted at time zero.
    const double p = drift * t0 * 0.707;
    const double a = row + p;
    const double b = col + p;
    const Rgb c = unpackRgb(gradientColor(row, col, t0, drift));
    double w = fastSin(0.8 * b + 1.4 * a + 1.6 * t0);
    w += 0.55 * fastSin(-1.5 * b + 0.5 * a + 1.1 * t0);
    w += 0.35 * fastSin(2.2 * b + 2.8 * a - 2.0 * t0);
    // The four wave weights, 1, 0.55, 0.35 and 0.2, add up to 2.1, so the quotient stays within
    // about -1 to 1 and v within about -0.55 to 1.45.
    const double v = (0.2 * fastSin(-0.6 * b + 3.5 * a + 2.8 * t0) + w) / 2.1 + 0.45;
    // Clamps both ends: a negative v still leaves 0.08 of the colour, and from 1 upwards it is
    // shown in full.
    const double k = v >= 1 ? 1.0 : 0.08 + 0.92 * std::max(v, 0.0);
    return WorkingColor{static_cast<int64_t>(c.r * (k * level)), static_cast<int64_t>(c.g * (k * level)),
                        static_cast<int64_t>(c.b * (k * level))};
}

TEST(Backgrounds, WholeFrameMatchesTheCellFunction) {
    // The frame computes row and tick terms once; it must agree with the per-cell
    // definition everywhere, and the rainbow with the formula written out. (The
    // music's bars keep only some cells of theirs lit: SpectrumFrameTest.)
    for (const auto mode : BackgroundType::allCases()) {
        if (mode == BackgroundType::audioSpectrum) {
            continue;
        }
        LightingSettings s = withBackground(mode);
        s.staticGradientBrightness = 0.9;
        s.staticGradientDriftSpeed = 0.6;
        s.gradientDriftSpeed = 2.3;
        const double drift = mode == BackgroundType::gradient ? 0.6 : 2.3;
        const bool rainbow = mode == BackgroundType::gradient || mode == BackgroundType::breathingGradient;
        for (const double t0 : {0.0, 3.25, 98765.4321}) {
            const Frame frame = composeFrame(s, {}, t0);
            const double level = backgroundLevel(mode, s, t0);
            for (int row = 0; row < kMatrixRows; ++row) {
                for (int col = 0; col < kMatrixColumns; ++col) {
                    const WorkingColor w = backgroundColor(mode, row, col, t0, level, s);
                    ASSERT_EQ(cellOf(frame, row, col),
                              (Rgb{storeChannel(w.r), storeChannel(w.g), storeChannel(w.b)}))
                        << mode.rawValue() << " " << row << "," << col << " t0=" << t0;
                    if (rainbow) {
                        ASSERT_EQ(w, rainbowWrittenOut(row, col, t0, drift, level))
                            << mode.rawValue() << " " << row << "," << col << " t0=" << t0;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace lumenkey
