#include "app/lighting/Backgrounds.h"
#include "app/lighting/Composer.h"
#include "app/lighting/KeyColorLayer.h"
#include "app/lighting/SendLevel.h"
#include "tests/unit/lighting/FrameCells.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

// W (2,3) red, A (3,2) dim blue; a live white on W and on Space (5,7).
KeyColorLayer painted() {
    KeyColorLayer layer;
    layer.set(2, 3, Rgb{255, 0, 0});
    layer.set(3, 2, Rgb{0, 0, 40});
    return layer;
}
KeyColorLayer live() {
    KeyColorLayer layer;
    layer.set(2, 3, Rgb{255, 255, 255});
    layer.set(5, 7, Rgb{0, 200, 0});
    return layer;
}

// Every background with every effect, presses on and beside painted keys: a
// painted key shows its colour where the background's would be, the effect
// brightens it channel by channel as it brightens the background, the live
// colours replace the result, and an empty layer changes no byte.
TEST(KeyColorComposition, PaintedUnderTheEffectLiveOverEverything) {
    const KeyColorLayer paintedLayer = painted();
    const KeyColorLayer liveLayer = live();
    const KeyColorLayer emptyLayer;
    for (const auto background : BackgroundType::allCases()) {
        for (const auto effect : EffectType::allCases()) {
            LightingSettings s;
            s.background = background;
            s.effect = effect;
            for (const double t0 : {100.0, 100.37, 2531.9}) {
                const std::vector<KeyEvent> events{makeKeyEvent(2, 3, U'W', t0 - 0.1, 1.0),
                                                   makeKeyEvent(3, 5, U'F', t0 - 0.3, 1.0)};
                const Frame bare = composeFrame(s, events, t0);
                const Frame withEmpty = composeFrame(s, events, t0, KeyLayers{&emptyLayer, &emptyLayer});
                ASSERT_EQ(withEmpty, bare) << "no colours per key: the frame as it always was";

                // The same presses over a background that is the painted colour
                // on those keys: what the effect adds must be the same.
                const Frame withPainted = composeFrame(s, events, t0, KeyLayers{&paintedLayer, nullptr});
                const Frame withBoth = composeFrame(s, events, t0, KeyLayers{&paintedLayer, &liveLayer});
                const Frame effectOnly = [&] {
                    LightingSettings dark = s;
                    dark.background = BackgroundType::off;
                    return composeFrame(dark, events, t0);
                }();
                for (int row = 0; row < kMatrixRows; ++row) {
                    for (int column = 0; column < kMatrixColumns; ++column) {
                        const Rgb under = cellOf(effectOnly, row, column);
                        Rgb expected = cellOf(bare, row, column);
                        if (const auto color = paintedLayer.at(row, column)) {
                            expected = Rgb{std::max(color->r, under.r), std::max(color->g, under.g),
                                           std::max(color->b, under.b)};
                        }
                        ASSERT_EQ(cellOf(withPainted, row, column), expected)
                            << background.rawValue() << "/" << effect.rawValue() << " " << row << "," << column;
                        const Rgb top = liveLayer.at(row, column).value_or(expected);
                        ASSERT_EQ(cellOf(withBoth, row, column), top) << row << "," << column;
                    }
                }
            }
        }
    }
}

// Brightness and "when away" act on the composed frame, the colours per key too.
TEST(KeyColorComposition, BrightnessAndAwayApplyToTheKeyColours) {
    const KeyColorLayer paintedLayer = painted();
    const KeyColorLayer liveLayer = live();
    const LightingSettings s = withBackground(BackgroundType::off);
    struct Case {
        double brightness;
        WhenAway whenAway;
        bool away;
        Rgb w;      // live white
        Rgb a;      // painted dim blue
    };
    for (const Case& c : {Case{1.0, WhenAway::keep, true, {255, 255, 255}, {0, 0, 40}},
                          Case{0.5, WhenAway::keep, false, {127, 127, 127}, {0, 0, 20}},
                          Case{1.0, WhenAway::dim, true, {63, 63, 63}, {0, 0, 10}},
                          Case{1.0, WhenAway::off, true, {0, 0, 0}, {0, 0, 0}}}) {
        Frame frame = composeFrame(s, {}, 10.0, KeyLayers{&paintedLayer, &liveLayer});
        scaleFrame(frame, sendLevel(c.brightness, c.whenAway, c.away));
        EXPECT_EQ(cellOf(frame, 2, 3), c.w) << c.brightness;
        EXPECT_EQ(cellOf(frame, 3, 2), c.a) << c.brightness;
    }
}

TEST(KeyColorText, HexColoursInEitherCaseAndNothingElse) {
    EXPECT_EQ(parseHexColor("#ff0000"), (Rgb{255, 0, 0}));
    EXPECT_EQ(parseHexColor("#A0b1C2"), (Rgb{0xa0, 0xb1, 0xc2}));
    for (const char* bad : {"", "#", "ff0000", "#ff000", "#ff00000", "#gg0000", "red", "#ff 000", " #ff0000",
                            "#-10000", "#+f0000"}) {
        EXPECT_FALSE(parseHexColor(bad).has_value()) << bad;
    }
    EXPECT_EQ(hexColor(Rgb{0xAB, 0x01, 0xff}), "#ab01ff");
}

} // namespace
} // namespace lumenkey
