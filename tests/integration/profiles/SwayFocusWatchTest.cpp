// The focused application of a sway session, from sway's own IPC: two
// terminals with app ids of their own, focused in turn with swaymsg.

#include "app/profiles/linux/SwayFocusWatch.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/WaylandDesktop.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace lumenkey {
namespace {

class SwayFocusWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desktop_.problem(), "");
        socket_ = desktop_.swaySocket();
        ASSERT_FALSE(socket_.empty()) << "sway made no IPC socket";
        if (testing::findOnPath("foot").empty()) {
            GTEST_SKIP() << "foot is not installed";
        }
    }

    std::unique_ptr<testing::ProgramProcess> terminal(const std::string& appId) {
        return desktop_.start(testing::findOnPath("foot"), {"--app-id=" + appId, "sleep", "600"}, appId + ".log");
    }
    bool swaymsg(const std::string& command) {
        auto process = desktop_.start(testing::findOnPath("swaymsg"), {"-s", socket_, command}, "swaymsg.log");
        return process->wait() == 0;
    }
    bool waitFor(const FocusedApplication& expected) {
        return loop_.runUntil([&] { return !seen_.empty() && seen_.back() == expected; }, 20.0);
    }

    testing::WaylandDesktop desktop_;
    std::string socket_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    std::vector<FocusedApplication> seen_;
    bool lost_ = false;
};

TEST_F(SwayFocusWatchTest, FollowsTheFocusBetweenApplications) {
    auto watch = SwayFocusWatch::open(socket_, loop_,
                                      {[this](const FocusedApplication& app) { seen_.push_back(app); },
                                       [this] { lost_ = true; }});
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(waitFor({})) << "an empty workspace at start";

    auto alpha = terminal("lumenkey.test.alpha");
    ASSERT_TRUE(waitFor({{"lumenkey.test.alpha"}})) << alpha->log();
    auto beta = terminal("lumenkey.test.beta");
    ASSERT_TRUE(waitFor({{"lumenkey.test.beta"}})) << beta->log();

    ASSERT_TRUE(swaymsg("[app_id=lumenkey.test.alpha] focus"));
    EXPECT_TRUE(waitFor({{"lumenkey.test.alpha"}}));
    ASSERT_TRUE(swaymsg("workspace 2"));
    EXPECT_TRUE(waitFor({})) << "an empty workspace in front";
    ASSERT_TRUE(swaymsg("workspace 1"));
    EXPECT_TRUE(waitFor({{"lumenkey.test.alpha"}}));

    alpha.reset();  // the terminal ends: the focus goes to the other one
    EXPECT_TRUE(waitFor({{"lumenkey.test.beta"}}));
    EXPECT_FALSE(lost_);

    desktop_.killCompositor();
    EXPECT_TRUE(loop_.runUntil([&] { return lost_; }, 20.0));
}

} // namespace
} // namespace lumenkey
