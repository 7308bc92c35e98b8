/*
 * Checks the shape, position and fading of each key effect, mostly by composing a full frame over
 * a dark background and collecting the cells that are not black. Presses are built by hand at time
 * 0 with a fixed colour, so the frame time is the age and expected channels follow from simple
 * products. Ripple cases also call the single-cell function, which can tell a contribution of
 * black from no contribution. The final test fixes the letter bitmaps that the two letter effects
 * draw.
 */
#include "app/lighting/Composer.h"
#include "app/lighting/Effects.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace lumenkey {
namespace {

using Cell = std::pair<int, int>;
using LitCells = std::map<Cell, Rgb>;

constexpr Rgb kColor{200, 100, 50};

// Every cell the effect lights over a dark background.
LitCells litCells(const LightingSettings& settings, std::span<const KeyEvent> events, double t0) {
    // Works on a copy, so the caller's settings keep their background.
    LightingSettings s = settings;
    s.background = BackgroundType::off;
    const Frame frame = composeFrame(s, events, t0);
    LitCells lit;
    for (int row = 0; row < kMatrixRows; ++row) {
        for (int col = 0; col < kMatrixColumns; ++col) {
            const size_t o = cellOffset(row, col);
            const Rgb c{frame[o], frame[o + 1], frame[o + 2]};
            // Black counts as unlit, so a contribution that has faded to zero does not appear in
            // the result.
            if (c != Rgb{}) {
                lit[{row, col}] = c;
            }
        }
    }
    return lit;
}

KeyEvent event(int64_t row, int64_t col, int64_t direction = -1, std::optional<char32_t> glyph = std::nullopt) {
    KeyEvent e;
    e.time = 0.0;  // ages are then exactly t0
    e.row = row;
    e.col = col;
    // The colour is set directly instead of coming from makeKeyEvent, so expectations do not
    // depend on the gradient.
    e.color = kColor;
    e.direction = direction;
    e.glyph = glyph;
    return e;
}

LightingSettings rippleSettings() {
    LightingSettings s;
    s.effect = EffectType::ripple;
    s.rippleSpeed = 20;
    s.rippleWidth = 2.5;
    s.rippleDuration = 1.0;
    s.rippleMaxRadius = 8;
    return s;
}

TEST(Ripple, WorkedValues) {
    const LightingSettings s = rippleSettings();
    const KeyEvent e = event(2, 10);
    const KeyEvent events[] = {e};

    EXPECT_EQ(litCells(s, events, 0.0), (LitCells{{{2, 10}, kColor}}));

    struct Case {
        double age;
        int row, col;
        std::optional<Rgb> expected;
    };
    // The radius is 20 * age and the lit band reaches 2.5 inward from it. At 0.4 s it spans 5.5 to
    // 8, and cell (4, 15) is sqrt(29), about 5.39, away. At distance 7 red is 200 * 0.6 * 0.4 =
    // 48: 0.6 of the duration is left, and the cell is 1 short of the maximum radius, 0.4 of the
    // width.
    const Case cases[] = {
        {0.1, 2, 12, Rgb{180, 90, 45}},
        {0.2, 2, 13, Rgb{160, 80, 40}},
        {0.4, 2, 3, Rgb{48, 24, 12}},
        {0.4, 2, 17, Rgb{48, 24, 12}},
        {0.4, 4, 15, std::nullopt},  // inside the ring's inner edge
        {-0.1, 2, 10, std::nullopt}, // a press after t0 lights nothing yet
    };
    for (const auto& c : cases) {
        const auto got = rippleContribution(e, c.row, c.col, c.age, s);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.age << " " << c.row << "," << c.col;
            EXPECT_EQ((Rgb{storeChannel(got->r), storeChannel(got->g), storeChannel(got->b)}), *c.expected)
                << c.age << " " << c.row << "," << c.col;
        } else {
            EXPECT_FALSE(got.has_value()) << c.age << " " << c.row << "," << c.col;
        }
    }
    // Beyond width + maximum radius (R > 10.5 after 0.525 s) nothing is lit.
    // (At 0.52 s only the cells at distance 8 are in the band, at fade 0.)
    EXPECT_TRUE(rippleContribution(e, 2, 2, 0.52, s).has_value());
    // Cell (2, 2) is 8 from the key. The inner edge is at 10.4 - 2.5 = 7.9 for 0.52 s, and at 10.6
    // - 2.5 = 8.1 for 0.53 s.
    EXPECT_FALSE(rippleContribution(e, 2, 2, 0.53, s).has_value());
    EXPECT_TRUE(litCells(s, events, 0.53).empty());
}

LightingSettings centipedeSettings() {
    LightingSettings s;
    s.effect = EffectType::centipede;
    s.centipedeSpeed = 30;
    s.centipedeLength = 6;
    s.centipedeDuration = 3.0;
    return s;
}

TEST(Centipede, WorkedValues) {
    const LightingSettings s = centipedeSettings();
    const KeyEvent events[] = {event(2, 3, -1)};

    // At age 0 only the head is out; the other segments have yet to leave the key.
    EXPECT_EQ(litCells(s, events, 0.0), (LitCells{{{2, 3}, kColor}}));
    // The head has moved 1.5 columns, to 1.5, which rounds to 2. Its red is 200 * (1 - 0.05 / 3) =
    // 196.7, and the next segment has 5/6 of that, 163.9.
    EXPECT_EQ(litCells(s, events, 0.05), (LitCells{{{2, 2}, {196, 98, 49}}, {{2, 3}, {163, 81, 40}}}));
    // After 15 columns the head has gone 3 left to the edge and 12 right along row 3. Six segments
    // spread over 6 columns are 1.2 apart: 12, 10.8, 9.6, 8.4, 7.2 and 6. Rounding them leaves
    // column 9 dark.
    EXPECT_EQ(litCells(s, events, 0.5), (LitCells{{{3, 12}, {166, 83, 41}},
                                                  {{3, 11}, {138, 69, 34}},
                                                  {{3, 10}, {111, 55, 27}},
                                                  {{3, 8}, {83, 41, 20}},
                                                  {{3, 7}, {55, 27, 13}},
                                                  {{3, 6}, {27, 13, 6}}}));
    // The head has travelled 30: 3 on row 2, 21 on row 3 and 6 back along row 4, to column 15. The
    // tail, 6 behind, is at the end of row 3.
    const LitCells at1 = litCells(s, events, 1.0);
    EXPECT_TRUE(at1.contains({4, 15}));
    EXPECT_TRUE(at1.contains({3, 21}));
    EXPECT_EQ(at1.begin()->first.first, 3);  // nothing above row 3
}

TEST(Centipede, BottomRowAndLengthEdges) {
    LightingSettings s = centipedeSettings();
    const KeyEvent bottom[] = {event(5, 3, -1)};
    // 3 columns to the edge: once the tail (6 columns behind the head) has gone
    // more than 3 columns, after 0.3 s, nothing is left.
    EXPECT_FALSE(litCells(s, bottom, 0.29).empty());
    EXPECT_TRUE(litCells(s, bottom, 0.31).empty());
    EXPECT_TRUE(litCells(s, bottom, 2.0).empty());

    s.centipedeLength = 1;
    const KeyEvent one[] = {event(2, 3, -1)};
    // A single segment has the head's place and full share of brightness, as in the six-segment
    // case at the same age.
    EXPECT_EQ(litCells(s, one, 0.5), (LitCells{{{3, 12}, {166, 83, 41}}}));

    s.centipedeLength = 0;
    EXPECT_TRUE(litCells(s, one, 0.0).empty());
}

TEST(Centipede, HugeLengthDrawsTheSameNearTheHeadAndStaysBounded) {
    // A longer body changes only how fast brightness falls off toward the tail;
    // with the default speed a million-segment centipede still shows at most the
    // segments on the matrix.
    LightingSettings s = centipedeSettings();
    s.centipedeLength = INT64_MAX;
    // After 2.5 s the head has travelled 75 columns: 10 on row 0, 21 on each of rows 1 to 3, and 2
    // on row 4. It is still on the matrix, so the comparison below has a head to find.
    const KeyEvent events[] = {event(0, 10, -1)};
    const LitCells lit = litCells(s, events, 2.5);
    EXPECT_FALSE(lit.empty());
    // Head position is the same as for a short centipede.
    LightingSettings shortOne = centipedeSettings();
    shortOne.centipedeLength = 1;
    const LitCells head = litCells(shortOne, events, 2.5);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_TRUE(lit.contains(head.begin()->first));
}

TEST(AlphaStick, LetterStandsOverTheKey) {
    LightingSettings s;
    s.effect = EffectType::alphaStick;
    s.alphaStickDuration = 1.4;
    s.alphaStickIntensity = 1.1;
    const KeyEvent a[] = {event(3, 10, -1, U'A')};

    // The five-column letter is centred on column 10, so it covers columns 8 to 12. Its six rows
    // fill the matrix from row 0, whatever the row of the key.
    LitCells expected;
    for (int col = 9; col <= 11; ++col) {
        expected[{0, col}] = kColor;
    }
    for (int col = 8; col <= 12; ++col) {
        expected[{2, col}] = kColor;
    }
    for (int row : {1, 3, 4, 5}) {
        expected[{row, 8}] = kColor;
        expected[{row, 12}] = kColor;
    }
    EXPECT_EQ(litCells(s, a, 0.0), expected);
    // Full strength until 1.4 * (1 - 1/1.1) ~ 0.127 s, then fading.
    EXPECT_EQ(litCells(s, a, 0.12).at({0, 10}), kColor);
    // Half the duration is gone, so the strength is 1.1 * 0.5 = 0.55. Blue is 27.5, truncated to
    // 27.
    EXPECT_EQ(litCells(s, a, 0.7).at({0, 10}), (Rgb{110, 55, 27}));
    EXPECT_TRUE(litCells(s, a, 1.4).empty());

    struct Edge {
        int64_t col;
        int left;
    };
    // The left column is the key's column minus 2, held within 0 to 17 so that the whole letter
    // fits: 20 would give 18 and becomes 17.
    for (const auto& edge : {Edge{0, 0}, Edge{1, 0}, Edge{20, 17}, Edge{21, 17}}) {
        const KeyEvent e[] = {event(3, edge.col, -1, U'I')};  // "I": row 0 is all five columns
        LitCells row0;
        for (const auto& [cell, color] : litCells(s, e, 0.0)) {
            if (cell.first == 0) {
                row0[cell] = color;
            }
        }
        ASSERT_EQ(row0.size(), 5u) << edge.col;
        EXPECT_EQ(row0.begin()->first.second, edge.left) << edge.col;
    }

    // A missing glyph, a lower-case letter, a digit and an accented capital have no bitmap, so
    // they draw nothing rather than a substitute.
    for (const std::optional<char32_t> glyph : {std::optional<char32_t>{}, std::optional<char32_t>{U'a'},
                                                std::optional<char32_t>{U'1'}, std::optional<char32_t>{U'\u00C4'}}) {
        const KeyEvent e[] = {event(3, 10, -1, glyph)};
        EXPECT_TRUE(litCells(s, e, 0.0).empty());
    }
}

TEST(AlphaSplat, LetterScrollsInFromTheLeft) {
    LightingSettings s;
    s.effect = EffectType::alphaSplat;
    s.alphaSplatScrollSpeed = 20;
    s.alphaSplatDuration = 1.4;
    const KeyEvent e[] = {event(3, 15, 1, U'I')};

    // The top row of "I" is five cells wide, so the set of lit columns shows the letter's full
    // extent.
    auto columns = [&](double age) {
        std::set<int> cols;
        for (const auto& [cell, color] : litCells(s, e, age)) {
            cols.insert(cell.second);
        }
        return cols;
    };
    // The start is column 0 although the key is at column 15, so the press position does not shift
    // the letter.
    EXPECT_EQ(columns(0.0), (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(columns(0.12), (std::set<int>{2, 3, 4, 5, 6}));
    // The offset is 20 * age truncated: 2.4 gives 2 above, and 20 here leaves just two columns
    // before the right edge. At 1.1 s it is 22, past the matrix.
    EXPECT_EQ(columns(1.0), (std::set<int>{20, 21}));
    EXPECT_TRUE(columns(1.1).empty());
    // A press after t0 draws at columns 0 to 4 (the offset truncates to 0).
    EXPECT_EQ(columns(-0.02), (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(Letters, OverlappingLettersTakeTheBrighterChannel) {
    LightingSettings s;
    s.effect = EffectType::alphaStick;
    KeyEvent first = event(3, 10, -1, U'I');
    KeyEvent second = event(3, 10, -1, U'T');
    second.color = Rgb{10, 250, 10};
    const KeyEvent both[] = {first, second};
    // Both letters light the middle of row 0. Red and blue come from the first press and green
    // from the second, so neither simply overwrites the other.
    EXPECT_EQ(litCells(s, both, 0.0).at({0, 10}), (Rgb{200, 250, 50}));
}

TEST(GlyphBitmaps, HoldsExactlyTheUpperCaseLetters) {
    const auto& font = glyphBitmaps();
    EXPECT_EQ(font.size(), 26u);
    for (char32_t c = U'A'; c <= U'Z'; ++c) {
        ASSERT_TRUE(font.contains(c));
        for (const uint8_t row : font.at(c)) {
            // Only the low five bits may be set, because a letter is five columns wide.
            EXPECT_EQ(row & 0xE0, 0);
        }
    }
    // The highest of the five bits is the left column: 0x0E is 01110, the three middle cells of
    // the top row.
    EXPECT_EQ(font.at(U'A'), (GlyphBitmap{0x0E, 0x11, 0x1F, 0x11, 0x11, 0x11}));
    EXPECT_EQ(font.at(U'Q'), (GlyphBitmap{0x0E, 0x11, 0x11, 0x15, 0x12, 0x0D}));
    EXPECT_FALSE(font.contains(U'a'));
}

} // namespace
} // namespace lumenkey
