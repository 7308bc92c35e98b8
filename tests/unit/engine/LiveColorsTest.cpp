#include "app/engine/LiveColors.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumenkey {
namespace {

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};

std::optional<Rgb> liveAt(LiveColors& live, double now, int row, int column) {
    const auto layer = live.layerAt(now);
    return layer ? layer->at(row, column) : std::nullopt;
}

TEST(LiveColors, ACallReplacesTheCallersLayerAndTheLaterCallWins) {
    LiveColors live;
    EXPECT_EQ(live.layerAt(0.0), nullptr) << "nobody draws";
    ASSERT_TRUE(live.set(":1.1", {{2, 3, kRed}, {2, 4, kRed}}, 0, 1.0));
    ASSERT_TRUE(live.set(":1.2", {{2, 3, kGreen}}, 0, 2.0));
    EXPECT_EQ(liveAt(live, 2.0, 2, 3), kGreen) << "the later call";
    EXPECT_EQ(liveAt(live, 2.0, 2, 4), kRed);
    ASSERT_TRUE(live.set(":1.1", {{2, 3, kRed}}, 0, 3.0));
    EXPECT_EQ(liveAt(live, 3.0, 2, 3), kRed) << "a newer call of the first";
    EXPECT_EQ(liveAt(live, 3.0, 2, 4), std::nullopt) << "replaced, not added to";

    EXPECT_TRUE(live.remove(":1.1"));
    EXPECT_EQ(liveAt(live, 3.0, 2, 3), kGreen) << "what lay below comes back";
    EXPECT_FALSE(live.remove(":1.1"));
    ASSERT_TRUE(live.set(":1.2", {}, 0, 4.0));
    EXPECT_EQ(live.layerAt(4.0), nullptr) << "an empty call leaves nothing";
    EXPECT_EQ(live.callerCount(), 0u);
}

TEST(LiveColors, AHoldRunsOutWithoutANewCallAndNoHoldLastsForGood) {
    struct Case {
        double hold;
        double stillThereAt;
        std::optional<double> goneAt;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{2.0, 11.99, 12.0}, Case{0.05, 10.04, 10.05}, Case{0, 1e9, std::nullopt},
                          Case{-1, 1e9, std::nullopt}, Case{inf, 1e12, std::nullopt}, Case{nan, 1e9, std::nullopt},
                          Case{1e300, 1e12, std::nullopt}}) {
        LiveColors live;
        ASSERT_TRUE(live.set(":1.1", {{0, 1, kRed}}, c.hold, 10.0));
        EXPECT_EQ(liveAt(live, c.stillThereAt, 0, 1), kRed) << c.hold;
        if (c.goneAt) {
            EXPECT_EQ(live.layerAt(*c.goneAt), nullptr) << c.hold;
            EXPECT_EQ(live.callerCount(), 0u);
        }
    }
    // A new call holds again from its own time.
    LiveColors live;
    ASSERT_TRUE(live.set(":1.1", {{0, 1, kRed}}, 1.0, 10.0));
    ASSERT_TRUE(live.set(":1.1", {{0, 1, kRed}}, 1.0, 10.9));
    EXPECT_EQ(liveAt(live, 11.5, 0, 1), kRed);
    EXPECT_EQ(live.layerAt(11.9), nullptr);
}

TEST(LiveColors, CallersAreBoundedAndAFreedPlaceCanBeTaken) {
    LiveColors live(LiveColors::Limits{3});
    for (const char* caller : {":1.1", ":1.2", ":1.3"}) {
        ASSERT_TRUE(live.set(caller, {{1, 1, kRed}}, 0, 0.0)) << caller;
    }
    EXPECT_FALSE(live.set(":1.4", {{1, 2, kGreen}}, 0, 0.0));
    EXPECT_EQ(liveAt(live, 0.0, 1, 2), std::nullopt) << "a refused call changes nothing";
    EXPECT_TRUE(live.set(":1.3", {{1, 3, kGreen}}, 0, 0.0)) << "a caller that draws may draw again";
    ASSERT_TRUE(live.set(":1.2", {{1, 1, kRed}}, 1.0, 0.0));
    EXPECT_TRUE(live.set(":1.4", {{1, 2, kGreen}}, 0, 5.0)) << "the place of a layer whose hold ran out";
}

} // namespace
} // namespace lumenkey
