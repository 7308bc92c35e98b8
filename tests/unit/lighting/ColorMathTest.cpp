/*
 * Checks the colour arithmetic and the frame layout with worked numbers and with extreme
 * arguments. Sine results are compared exactly with entries of the 4096-step table, since a lookup
 * returns an entry unchanged. Colours go through a packed integer and are unpacked into channels
 * before comparison, so most cases exercise packing and unpacking together. The last tests cover
 * how channel values become bytes and how one row of a frame becomes a packet.
 */
#include "app/lighting/ColorMath.h"
#include "app/lighting/Frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumenkey {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(FastSin, TableEntries) {
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {kPi / 2, 1.0},              // entry 1024
        {-kPi / 2, -1.0},            // wraps to 3pi/2, entry 3072
        {kTwoPi, 0.0},               // a whole turn is entry 0
        {std::nextafter(kTwoPi, 0.0), sineTable()[4095]},
        {-1e-300, 0.0},              // rounds up to exactly 4096, which reads entry 0
        {kPi, sineTable()[2048]},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fastSin(c.x), c.expected) << "x = " << c.x;
    }
    EXPECT_LT(sineTable()[4095], 0.0);
    // The last entry is one step short of a whole turn, about -0.0015. Being nonzero, it tells a
    // lookup of entry 4095 apart from one that wrapped to entry 0.
    EXPECT_DOUBLE_EQ(sineTable()[4095], std::sin(kTwoPi * 4095 / 4096));
}

TEST(FastSin, RoundsDownToTableStepWithoutInterpolation) {
    const double step = kTwoPi / 4096;
    // Halfway between entries 10 and 11, interpolation would give a value between them and
    // rounding to nearest could give 11.
    EXPECT_EQ(fastSin(step * 10.5), sineTable()[10]);
    // A property over many turns: always the entry the angle rounds down to.
    for (int i = -20000; i < 20000; i += 7) {
        // x runs from -200 to just under 200, almost 32 turns each way.
        const double x = i * 0.01;
        double r = std::fmod(x, kTwoPi);
        // fmod keeps the sign of x, so a negative angle needs one turn added before it can index
        // the table.
        if (r < 0) {
            r += kTwoPi;
        }
        // The final modulo is needed because adding a turn to a tiny negative remainder can round
        // to exactly kTwoPi, which gives 4096, one past the last entry.
        const auto entry = static_cast<int>(r / kTwoPi * 4096) % 4096;
        ASSERT_EQ(fastSin(x), sineTable()[static_cast<size_t>(entry)]) << x;
    }
}

TEST(FastSin, NonFiniteAndHugeArgumentsStayInRange) {
    for (const double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        const double s = fastSin(x);
        // Both comparisons are false for NaN, so a NaN result fails here too.
        EXPECT_TRUE(s >= -1.0 && s <= 1.0) << x;
    }
}

TEST(HsvToRgb, WorkedValues) {
    struct Case {
        double h, s, v;
        Rgb expected;
    };
    // Channels truncate. For h = 0.25, hh is 1.5 and X = 1 - |1.5 - 1| = 0.5, so red is 127.5,
    // stored as 127.
    const Case cases[] = {
        {0, 1, 1, {255, 0, 0}},
        {1, 1, 1, {255, 0, 0}},  // h = 1 is sector 0 again
        {1.0 / 3, 1, 1, {0, 255, 0}},
        {0.25, 1, 1, {127, 255, 0}},
        {0.5, 0, 1, {255, 255, 255}},
        {5.0 / 6, 1, 0.5, {127, 0, 127}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpackRgb(hsvToRGB(c.h, c.s, c.v)), c.expected) << c.h << " " << c.s << " " << c.v;
    }
    // Pure red fills the lowest byte, which fixes the packing order; the unpacked comparisons
    // above would not notice if both directions swapped channels.
    EXPECT_EQ(hsvToRGB(0, 1, 1), 0x0000FFu);
}

TEST(HsvToRgb, NegativeSectorsUseTheLastCase) {
    // hh = -1.2: sector -1 takes the last case (C, 0, X), and X = 1 - |fmod(-1.2, 2) - 1|
    // is negative, so blue clamps to 0.
    EXPECT_EQ(unpackRgb(hsvToRGB(-0.2, 1, 1)), (Rgb{255, 0, 0}));
    // hh = -0.6: sector 0 by truncation toward zero, f = -0.6, X = 1 - 1.6 < 0.
    EXPECT_EQ(unpackRgb(hsvToRGB(-0.1, 1, 1)), (Rgb{255, 0, 0}));
}

TEST(HsvToRgb, HostileInputsGiveBytesWithoutUndefinedBehaviour) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e19 is finite but beyond the int64_t range, so a sector number cannot come from a plain
    // conversion.
    for (const double h : {nan, inf, -inf, 1e300, -1e300, 1e19, -1e19}) {
        for (const double s : {nan, 0.5, 1e300, -1e300}) {
            for (const double v : {nan, 1.0, inf, -inf}) {
                EXPECT_LE(hsvToRGB(h, s, v), 0xFFFFFFu);
            }
        }
    }
}

TEST(GradientColor, WorkedValues) {
    struct Case {
        int64_t row, col;
        Rgb expected;
    };
    const Case cases[] = {
        {0, 0, {255, 25, 25}},
        {0, 11, {25, 255, 255}},
        {2, 5, {35, 255, 0}},
    };
    for (const auto& c : cases) {
        // Drift is 0, so the colour must not depend on the time.
        for (const double t : {0.0, 1.0, 1234.5, 86400.25}) {
            EXPECT_EQ(unpackRgb(gradientColor(c.row, c.col, t, 0.0)), c.expected)
                << c.row << "," << c.col << " t=" << t;
        }
    }
}

TEST(GradientColor, DriftMovesThePatternAlongBothAxes) {
    // With drift d the pattern moves 0.707 d cells per second: after 1/0.707 s at
    // drift 1, cell (0, 0) shows what cell (-1, -1) showed at time 0.
    const double t = 1.0 / 0.707;
    // The drift covers 0.707 * t = 1 cell, so cell (1, 1) is compared with what (2, 2) shows at
    // time 0.
    const Rgb moved = unpackRgb(gradientColor(1, 1, t, 1.0));
    const Rgb still = unpackRgb(gradientColor(2, 2, 0.0, 0.0));
    // The product may miss 1 by a rounding error, and truncation can turn that into a difference
    // of one byte step.
    EXPECT_NEAR(moved.r, still.r, 1);
    EXPECT_NEAR(moved.g, still.g, 1);
    EXPECT_NEAR(moved.b, still.b, 1);
}

TEST(Frame, LayoutAndStoreRule) {
    // Offsets are (row * 22 + column) * 3: (2 * 22 + 5) * 3 = 147. The last cell's third channel
    // is byte 395 of 396.
    EXPECT_EQ(cellOffset(2, 5), 147u);
    EXPECT_EQ(cellOffset(5, 21) + 2, 395u);
    EXPECT_EQ(storeChannel(300), 255);
    EXPECT_EQ(storeChannel(0), 0);
    EXPECT_EQ(storeChannel(-7), 0);
    EXPECT_EQ(storeChannel(255), 255);

    Frame frame{};
    for (size_t i = 0; i < frame.size(); ++i) {
        // Multiplying by 7 gives 256 successive bytes that all differ, so a row copied from a
        // shifted offset is noticed.
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    // Row 3 starts at byte 3 * 66 = 198. Its 66 colour bytes follow a three-byte header.
    const RowPacket packet = rowPacket(frame, 3);
    ASSERT_EQ(packet.size(), 69u);
    EXPECT_EQ(packet[0], 3);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(packet[2], 21);
    for (size_t i = 0; i < 66; ++i) {
        ASSERT_EQ(packet[3 + i], frame[198 + i]) << i;
    }
}

TEST(Frame, TruncChannelClampsBeforeConverting) {
    EXPECT_EQ(truncChannel(2.99), 2);
    EXPECT_EQ(truncChannel(-2.99), -2);
    EXPECT_EQ(truncChannel(std::numeric_limits<double>::quiet_NaN()), 0);
    // The exact limit is left open: it need only lie above 255, so that storeChannel still
    // saturates the result.
    EXPECT_GT(truncChannel(1e300), 255);
    EXPECT_LT(truncChannel(-std::numeric_limits<double>::infinity()), 0);
}

} // namespace
} // namespace lumenkey
