#include "app/lighting/SendLevel.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumenkey {
namespace {

// A frame whose every channel holds `value`.
Frame filled(uint8_t value) {
    Frame frame;
    frame.fill(value);
    return frame;
}

uint8_t sent(uint8_t stored, double brightness, WhenAway whenAway, bool away) {
    Frame frame = filled(stored);
    scaleFrame(frame, sendLevel(brightness, whenAway, away));
    // Every channel of the frame is treated alike.
    for (const uint8_t channel : frame) {
        EXPECT_EQ(channel, frame[0]);
    }
    return frame[0];
}

struct Case {
    uint8_t stored;
    double brightness;
    uint8_t present;  // sent while the user is here (and away with "keep")
    uint8_t dimmed;   // sent while away with "dim"
};

// Worked by hand: stored × brightness truncated toward zero; dimmed, stored ×
// brightness × 0.25 truncated toward zero.
constexpr Case kCases[] = {
    {0, 0.0, 0, 0},     {1, 0.0, 0, 0},     {254, 0.0, 0, 0},    {255, 0.0, 0, 0},
    {0, 0.5, 0, 0},     {1, 0.5, 0, 0},     {254, 0.5, 127, 31}, {255, 0.5, 127, 31},
    {0, 1.0, 0, 0},     {1, 1.0, 1, 0},     {254, 1.0, 254, 63}, {255, 1.0, 255, 63},
    {0, 0.37, 0, 0},    {1, 0.37, 0, 0},    {254, 0.37, 93, 23}, {255, 0.37, 94, 23},
    {3, 0.37, 1, 0},    {200, 0.37, 74, 18},
};

TEST(SendLevel, EveryChannelIsScaledByTheBrightnessAndTruncated) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "stored " << int(c.stored) << " at brightness " << c.brightness);
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::keep, false), c.present);
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::keep, true), c.present);
        // The away choice changes nothing while the user is here.
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::dim, false), c.present);
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::off, false), c.present);
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::dim, true), c.dimmed);
        EXPECT_EQ(sent(c.stored, c.brightness, WhenAway::off, true), 0);
    }
}

TEST(SendLevel, FullBrightnessLeavesEveryByteOfAFrame) {
    Frame frame;
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    const Frame composed = frame;
    scaleFrame(frame, sendLevel(1.0, WhenAway::keep, true));
    EXPECT_EQ(frame, composed);
    scaleFrame(frame, sendLevel(1.0, WhenAway::off, false));
    EXPECT_EQ(frame, composed);
}

TEST(SendLevel, ABrightnessOutsideItsRangeIsLimitedToIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(sent(200, 1.5, WhenAway::keep, false), 200);
    EXPECT_EQ(sent(200, -0.5, WhenAway::keep, false), 0);
    EXPECT_EQ(sent(200, nan, WhenAway::keep, false), 200);
    EXPECT_EQ(sent(200, nan, WhenAway::dim, true), 50);
    EXPECT_EQ(sent(200, std::numeric_limits<double>::infinity(), WhenAway::dim, true), 50);
}

} // namespace
} // namespace lumenkey
