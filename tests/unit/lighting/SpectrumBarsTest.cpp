#include "app/lighting/SpectrumBars.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lumenkey {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct HeightCase {
    double levelDb;
    double gainDb;
    int rows;
};

TEST(BarHeight, SixRowsOverSixtyDecibels) {
    // round(6 * clamp((L + gain + 60) / 60, 0, 1)), halves away from zero.
    const HeightCase cases[] = {
        {0, 0, 6},         {-10, 0, 5},     {-5, 0, 6},       {-6.02, 0, 5},  {-15, 0, 5},     {-15.1, 0, 4},
        {-30, 0, 3},       {-55, 0, 1},     {-55.1, 0, 0},    {-60, 0, 0},    {kSilenceDb, 0, 0},
        {12, 0, 6},        {-70, 20, 1},    {-10, -20, 3},    {-40, 20, 4},   {0, -20, 4},
        {kNaN, 0, 0},      {-30, kNaN, 3},  {-30, kInf, 6},   {-30, -kInf, 0}, {kInf, -kInf, 0},
        {-kInf, 0, 0},     {1e300, 0, 6},   {-1e300, 0, 0},
    };
    for (const HeightCase& c : cases) {
        EXPECT_EQ(barHeight(c.levelDb, c.gainDb), c.rows) << c.levelDb << " dB, gain " << c.gainDb;
    }
}

BandLevels allAt(double db) {
    BandLevels levels;
    levels.fill(db);
    return levels;
}

struct FallStep {
    double t0;
    double levelDb;  // every band
    int rows;        // every bar shows
};

struct FallCase {
    const char* name;
    double fall;
    std::vector<FallStep> steps;
};

TEST(SpectrumBars, RiseAtOnceAndFallAtMostTheFallRate) {
    const FallCase cases[] = {
        {"the default, 12 rows/s, over frames of 50 ms",
         12,
         {{10.00, 0, 6},
          {10.05, kSilenceDb, 5},  // 5.4
          {10.10, kSilenceDb, 5},  // 4.8
          {10.15, kSilenceDb, 4},  // 4.2
          {10.20, kSilenceDb, 4},  // 3.6
          {10.25, kSilenceDb, 3},
          {10.30, -30, 3},         // falling stops at the height asked for
          {10.35, -30, 3},
          {10.40, 0, 6},           // and rises at once
          {10.90, kSilenceDb, 0}}},
        {"2 rows/s: three seconds from full to dark",
         2,
         {{0, 0, 6}, {1, kSilenceDb, 4}, {2, kSilenceDb, 2}, {2.75, kSilenceDb, 1}, {3, kSilenceDb, 0}}},
        {"40 rows/s", 40, {{0, 0, 6}, {0.05, kSilenceDb, 4}, {0.1, kSilenceDb, 2}, {0.15, kSilenceDb, 0}}},
        {"a long gap falls all the way", 12, {{0, 0, 6}, {100, kSilenceDb, 0}}},
        {"no time passed: no fall", 12, {{5, 0, 6}, {5, kSilenceDb, 6}}},
        {"time going back: no fall", 12, {{5, 0, 6}, {4, kSilenceDb, 6}, {5.25, kSilenceDb, 3}}},
        {"a fall that is not a number: the default", kNaN, {{0, 0, 6}, {0.25, kSilenceDb, 3}}},
        {"a negative fall holds the bars up", -5, {{0, 0, 6}, {10, kSilenceDb, 6}, {11, -30, 6}}},
        {"no fall holds the bars up", 0, {{0, 0, 6}, {10, kSilenceDb, 6}}},
        {"an infinite fall drops them at once", kInf, {{0, 0, 6}, {0.001, kSilenceDb, 0}}},
        {"a huge fall too", 1e300, {{0, 0, 6}, {0.05, -30, 3}}},
        {"a time that is not a number falls nothing", 12, {{0, 0, 6}, {kNaN, kSilenceDb, 6}, {0.25, kSilenceDb, 3}}},
        {"an infinite time falls nothing", 12, {{0, 0, 6}, {kInf, kSilenceDb, 6}, {0.25, kSilenceDb, 3}}},
    };
    for (const FallCase& c : cases) {
        SpectrumBars bars;
        for (const FallStep& step : c.steps) {
            const BarHeights& shown = bars.update(allAt(step.levelDb), 0, c.fall, step.t0);
            for (size_t b = 0; b < shown.size(); ++b) {
                ASSERT_EQ(shown[b], step.rows) << c.name << ", at " << step.t0 << " s, bar " << b + 1;
            }
        }
    }
}

TEST(SpectrumBars, EachBarFallsOnItsOwn) {
    SpectrumBars bars;
    BandLevels levels = allAt(kSilenceDb);
    levels[0] = 0;
    levels[20] = -30;
    bars.update(levels, 0, 12, 0);
    EXPECT_EQ(bars.heights()[0], 6);
    EXPECT_EQ(bars.heights()[1], 0);
    EXPECT_EQ(bars.heights()[20], 3);
    levels[0] = kSilenceDb;
    levels[1] = -20;
    bars.update(levels, 0, 12, 0.25);
    EXPECT_EQ(bars.heights()[0], 3);
    EXPECT_EQ(bars.heights()[1], 4);
    EXPECT_EQ(bars.heights()[20], 3);
    bars.reset();
    EXPECT_EQ(bars.heights(), BarHeights{});
    // After a reset the first update falls nothing, however late.
    bars.update(allAt(0), 0, 12, 100);
    EXPECT_EQ(bars.heights()[5], 6);
}

TEST(SpectrumBars, TheGainRaisesOrLowersEveryBar) {
    SpectrumBars bars;
    EXPECT_EQ(bars.update(allAt(-40), 20, 12, 0)[3], 4);
    bars.reset();
    EXPECT_EQ(bars.update(allAt(-40), -20, 12, 0)[3], 0);
    bars.reset();
    EXPECT_EQ(bars.update(allAt(-40), 0, 12, 0)[3], 2);
}

TEST(KeepBarCells, LightsEachColumnFromTheBottomRowUp) {
    std::array<WorkingColor, kMatrixCells> cells;
    cells.fill(WorkingColor{10, 20, 30});
    BarHeights bars{};
    bars[0] = 1;   // column 1: row 5
    bars[3] = 6;   // column 4: every row
    bars[20] = 3;  // column 21: rows 3 to 5
    bars[10] = 200;  // more than the rows there are: every row
    keepBarCells(bars, cells);
    for (int row = 0; row < kMatrixRows; ++row) {
        for (int col = 0; col < kMatrixColumns; ++col) {
            int lit = 0;
            if (col >= 1 && col <= 21) {
                lit = std::min<int>(bars[static_cast<size_t>(col - 1)], 6);
            }
            const bool on = row >= kMatrixRows - lit;
            const WorkingColor expected = on ? WorkingColor{10, 20, 30} : WorkingColor{};
            EXPECT_EQ(cells[static_cast<size_t>(row * kMatrixColumns + col)], expected) << row << "," << col;
        }
    }
    EXPECT_EQ(cells[static_cast<size_t>(5 * kMatrixColumns + 1)], (WorkingColor{10, 20, 30}));
    EXPECT_EQ(cells[static_cast<size_t>(4 * kMatrixColumns + 1)], WorkingColor{});
    EXPECT_EQ(cells[static_cast<size_t>(0 * kMatrixColumns + 4)], (WorkingColor{10, 20, 30}));
    EXPECT_EQ(cells[static_cast<size_t>(5 * kMatrixColumns + 0)], WorkingColor{});
}

} // namespace
} // namespace lumenkey
