/*
 * Checks how a whole frame is composed from settings, key presses and a time, and how presses are
 * created and dropped. One test rebuilds each cell from the background and the single-cell effect
 * functions and demands the same bytes from composeFrame. Others feed extreme settings and
 * positions, where finishing the work is itself the result. The pruning tests pass the active
 * effect's duration to pruneEvents, which edits the event list in place, so a removed press does
 * not return when the effect changes again.
 */
#include "app/lighting/Backgrounds.h"
#include "app/lighting/Composer.h"
#include "app/lighting/Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace lumenkey {
namespace {

// Selects the single-cell function for an effect. An empty result means the event leaves the cell
// alone, which is also the answer for effect none, so the caller merges only real contributions.
std::optional<WorkingColor> contribution(EffectType effect, const KeyEvent& e, int row, int col, double t0,
                                         const LightingSettings& s) {
    switch (effect) {
    case EffectType::none:
        return std::nullopt;
    case EffectType::ripple:
        return rippleContribution(e, row, col, t0, s);
    case EffectType::centipede:
        return centipedeContribution(e, row, col, t0, s);
    case EffectType::alphaStick:
        return alphaStickContribution(e, row, col, t0, s);
    case EffectType::alphaSplat:
        return alphaSplatContribution(e, row, col, t0, s);
    }
    return std::nullopt;
}

// The frame draws each event's shape once; per cell it must equal the maximum of
// the background and every event's contribution there.
TEST(Composer, FrameEqualsPerCellDefinition) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(1234);
    // Negative ages are presses made after t0; the large ones reach beyond 3 seconds, so old
    // presses are composed without pruning them first.
    std::uniform_real_distribution<double> age(-0.2, 3.5);
    std::uniform_int_distribution<int> row(0, 5);
    std::uniform_int_distribution<int> col(1, 21);
    // Values 26 and 27 stand for a key without a letter, so about one press in 14 has no glyph.
    std::uniform_int_distribution<int> letter(0, 27);
    for (const auto effect : EffectType::allCases()) {
        for (const auto background : {BackgroundType::off, BackgroundType::breathingGradient}) {
            LightingSettings s;
            s.effect = effect;
            s.background = background;
            const double t0 = 500.0;
            std::vector<KeyEvent> events;
            for (int i = 0; i < 25; ++i) {
                const int l = letter(rng);
                const std::optional<char32_t> glyph =
                    l < 26 ? std::optional<char32_t>(U'A' + static_cast<char32_t>(l)) : std::nullopt;
                events.push_back(makeKeyEvent(row(rng), col(rng), glyph, t0 - age(rng), 1.0));
            }
            const Frame frame = composeFrame(s, events, t0);
            // The level depends on the time but not on the cell, so it is worked out once and
            // handed to each cell.
            const double level = backgroundLevel(background, s, t0);
            for (int r = 0; r < kMatrixRows; ++r) {
                for (int c = 0; c < kMatrixColumns; ++c) {
                    // Starting from the background and taking the larger value per channel makes
                    // the result independent of the order of events, which is why drawing whole
                    // shapes can match it.
                    WorkingColor w = backgroundColor(background, r, c, t0, level, s);
                    for (const auto& e : events) {
                        if (auto add = contribution(effect, e, r, c, t0, s)) {
                            brighten(w, *add);
                        }
                    }
                    const size_t o = cellOffset(r, c);
                    // Conversion to bytes comes after all merging, so the comparison also covers
                    // channels that exceed 255 in the working colour.
                    ASSERT_EQ(frame[o], storeChannel(w.r)) << effect.rawValue() << " " << r << "," << c;
                    ASSERT_EQ(frame[o + 1], storeChannel(w.g));
                    ASSERT_EQ(frame[o + 2], storeChannel(w.b));
                }
            }
        }
    }
}

// Whatever the settings file holds, every background with every effect renders a
// frame in bounded time and without undefined behaviour (the sanitizer build
// traps float-to-integer overflow).
TEST(Composer, HostileSettingsRenderForEveryMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {nan, inf, -inf, 1e300, -1e300, 0.0, -3.5, 1e-300};
    // The extremes catch overflow in arithmetic on the length, while 0 and -1 describe a body with
    // no segments.
    const int64_t lengths[] = {INT64_MAX, INT64_MIN, 0, -1, 1, 1000000000};

    std::vector<KeyEvent> events;
    for (int i = 0; i < 12; ++i) {
        // Press times run from 99.0 to 100.1, so at t0 = 100 the list holds old presses, one of
        // about age 0 and one still in the future. Odd presses carry a letter, even ones none.
        events.push_back(makeKeyEvent(i % 6, (i * 5) % 22, i % 2 ? std::optional<char32_t>(U'W') : std::nullopt,
                                      99.0 + 0.1 * i, 1.0));
    }
    // Positions no key map gives, and times from far away.
    KeyEvent odd = events.front();
    // Subtracting such a row or column from a cell's position would overflow int64_t if done in
    // integers.
    odd.row = INT64_MIN;
    odd.col = INT64_MAX;
    // Presses normally have direction -1 or 1; 0 points neither way, so a walk that relies on
    // moving sideways makes no progress.
    odd.direction = 0;
    odd.glyph = U'A';
    events.push_back(odd);
    odd.row = 3;
    odd.col = -40;
    // From here the press age itself is extreme: first about 1e300 seconds, then NaN, which fails
    // every ordered comparison with a duration.
    odd.time = -1e300;
    events.push_back(odd);
    odd.time = nan;
    events.push_back(odd);

    for (const auto background : BackgroundType::allCases()) {
        for (const auto effect : EffectType::allCases()) {
            for (size_t i = 0; i < std::size(values); ++i) {
                const double v = values[i];
                LightingSettings s;
                s.background = background;
                s.effect = effect;
                // All floating-point settings take the same value at once, so a duration of 0
                // meets a speed of 0, and infinity meets infinity.
                for (double* field :
                     {&s.gradientBreathSpeed, &s.gradientBreathMin, &s.gradientBreathMax, &s.gradientDriftSpeed,
                      &s.staticGradientBrightness, &s.staticGradientDriftSpeed, &s.breathingColorBreathSpeed,
                      &s.breathingColorBreathMin, &s.breathingColorBreathMax, &s.breathingColorRed,
                      &s.breathingColorGreen, &s.breathingColorBlue, &s.staticSolidBrightness, &s.staticSolidRed,
                      &s.staticSolidGreen, &s.staticSolidBlue, &s.rippleSpeed, &s.rippleWidth, &s.rippleDuration,
                      &s.rippleMaxRadius, &s.centipedeSpeed, &s.centipedeDuration, &s.alphaStickDuration,
                      &s.alphaStickIntensity, &s.alphaSplatDuration, &s.alphaSplatIntensity,
                      &s.alphaSplatScrollSpeed}) {
                    *field = v;
                }
                // The lengths cycle independently of the eight values: NaN is paired with
                // INT64_MAX, and so is -3.5 at index 6.
                s.centipedeLength = lengths[i % std::size(lengths)];
                for (const double t0 : {100.0, 0.0, -5.0, 1e300, nan}) {
                    const Frame frame = composeFrame(s, events, t0);
                    (void)frame;  // every byte of a uint8_t frame is in range by construction
                }
            }
        }
    }
    // Reaching this point is the check; no colours are compared.
    SUCCEED();
}

TEST(Composer, HugeCentipedeLengthWithDefaultSpeedIsBounded) {
    LightingSettings s;
    s.effect = EffectType::centipede;
    s.centipedeLength = INT64_MAX;
    // A hundred identical presses multiply the cost of one walk, so work proportional to the
    // length would never finish.
    std::vector<KeyEvent> events(100, makeKeyEvent(2, 10, std::nullopt, 0.0, 0.0));
    // Completes quickly: each event walks at most the segments that can be on the matrix.
    const Frame frame = composeFrame(s, events, 1.0);
    EXPECT_NE(frame, Frame{});
}

TEST(Pruning, AgeEqualToDurationIsRemoved) {
    std::vector<KeyEvent> events;
    // These times are exact in binary, so the age of 10.5 is exactly 1.0 and really tests
    // equality.
    for (const double time : {10.0, 10.5, 10.75, 11.0, 11.25}) {
        KeyEvent e;
        e.time = time;
        events.push_back(e);
    }
    pruneEvents(events, 11.5, 1.0);  // ages 1.5, 1.0, 0.75, 0.5, 0.25
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].time, 10.75);  // order kept
    EXPECT_EQ(events[2].time, 11.25);

    // Effect none: duration 0 removes every press up to t0, keeps one made after it.
    KeyEvent late;
    late.time = 11.6;
    events.push_back(late);
    // A press stays while its age is below the duration. The late press has age -0.1, which is
    // below 0; the remaining ages of 0.25 to 0.75 are not.
    pruneEvents(events, 11.5, 0.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 11.6);
}

TEST(Pruning, SwitchingToAShorterEffectDropsOlderPresses) {
    LightingSettings s;
    s.effect = EffectType::centipede;
    std::vector<KeyEvent> events;
    // Two seconds lies within the centipede's default duration but past the ripple's; half a
    // second lies within both.
    for (const double age : {2.0, 2.0, 0.5}) {
        KeyEvent e;
        e.time = 100.0 - age;
        events.push_back(e);
    }
    pruneEvents(events, 100.0, s.effectDuration());
    EXPECT_EQ(events.size(), 3u);
    s.effect = EffectType::ripple;
    pruneEvents(events, 100.0, s.effectDuration());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 99.5);
}

TEST(KeyEvents, ColourAndDirectionFixedAtThePress) {
    struct Case {
        int64_t row, col;
        std::optional<char32_t> glyph;
        int64_t direction;
    };
    // The direction depends on the column alone: the 22 columns split in half, 0 to 10 giving -1
    // and 11 to 21 giving 1.
    const Case cases[] = {
        {0, 0, std::nullopt, -1},
        {3, 7, U'A', -1},  // the menu's test presses
        {2, 15, U'B', 1},
        {1, 10, std::nullopt, -1},
        {1, 11, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const KeyEvent e = makeKeyEvent(c.row, c.col, c.glyph, 42.0, 1.0);
        EXPECT_EQ(e.direction, c.direction) << c.col;
        EXPECT_EQ(e.glyph, c.glyph);
        EXPECT_EQ(e.time, 42.0);
    }
    // Drift 0 (effect none): the still rainbow's colour at any time.
    for (const double t : {0.0, 17.3, 9999.0}) {
        // The expected colour is the one gradientColor gives for cell (0, 0) without drift.
        EXPECT_EQ(makeKeyEvent(0, 0, std::nullopt, t, 0.0).color, (Rgb{255, 25, 25}));
    }
}

} // namespace
} // namespace lumenkey
