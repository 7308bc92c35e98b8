// The focused application of an X11 session, followed as a window manager
// announces it: windows of a test's own with their WM_CLASS, and the root's
// _NET_ACTIVE_WINDOW set the way an EWMH window manager sets it.

#include "app/profiles/linux/X11ActiveWindowWatch.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/FakeWindowManager.h"
#include "tests/support/Xvfb.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace lumenkey {
namespace {

class X11ActiveWindowWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        manager_ = std::make_unique<testing::FakeWindowManager>(xvfb_.display());
    }

    std::unique_ptr<X11ActiveWindowWatch> openWatch() {
        return X11ActiveWindowWatch::open(xvfb_.display(), loop_,
                                          {[this](const FocusedApplication& app) { seen_.push_back(app); },
                                           [this] { lost_ = true; }});
    }
    bool waitFor(const FocusedApplication& expected) {
        return loop_.runUntil([&] { return !seen_.empty() && seen_.back() == expected; }, 10.0);
    }

    testing::Xvfb xvfb_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    std::unique_ptr<testing::FakeWindowManager> manager_;
    std::vector<FocusedApplication> seen_;
    bool lost_ = false;
};

TEST_F(X11ActiveWindowWatchTest, FollowsTheActiveWindowsClass) {
    const xcb_window_t browser = manager_->window("Navigator", "firefox");
    const xcb_window_t terminal = manager_->window("xterm", "XTerm");
    const xcb_window_t anonymous = manager_->window("", "");
    manager_->activate(browser);

    auto watch = openWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(waitFor({{"Navigator", "firefox"}})) << "the window in front at start";

    manager_->activate(terminal);
    EXPECT_TRUE(waitFor({{"xterm", "XTerm"}}));
    manager_->activate(anonymous);
    EXPECT_TRUE(waitFor({}));
    manager_->activate(browser);
    EXPECT_TRUE(waitFor({{"Navigator", "firefox"}}));
    manager_->activate(XCB_WINDOW_NONE);
    EXPECT_TRUE(waitFor({}));

    // A window that is gone by the time its class is asked for says nothing.
    const xcb_window_t shortLived = manager_->window("short", "Lived");
    manager_->activate(shortLived);
    manager_->destroy(shortLived);
    manager_->activate(terminal);
    EXPECT_TRUE(waitFor({{"xterm", "XTerm"}}));
    EXPECT_FALSE(lost_);
}

TEST_F(X11ActiveWindowWatchTest, ABurstOfChangesEndsOnTheLastWindow) {
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 50; ++i) {
        windows.push_back(manager_->window("app" + std::to_string(i), "App"));
    }
    auto watch = openWatch();
    ASSERT_NE(watch, nullptr);
    for (xcb_window_t window : windows) {
        manager_->activate(window);
    }
    EXPECT_TRUE(waitFor({{"app49", "App"}}));
    // Every answer in between is one of the windows: none is mixed with another's class.
    for (const FocusedApplication& app : seen_) {
        if (!app.names.empty()) {
            ASSERT_EQ(app.names.size(), 2u);
            EXPECT_EQ(app.names[1], "App");
        }
    }
}

TEST_F(X11ActiveWindowWatchTest, SaysSoWhenTheServerEnds) {
    auto watch = openWatch();
    ASSERT_NE(watch, nullptr);
    manager_.reset();
    xvfb_.kill();
    EXPECT_TRUE(loop_.runUntil([&] { return lost_; }, 10.0));
}

} // namespace
} // namespace lumenkey
