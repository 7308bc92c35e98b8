// The X11 key source against a real X server (Xvfb) with keys typed by xdotool.

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/Xvfb.h"
#include "tests/unit/input/FakeKeySource.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::PollEventLoop;
using lumenkey::SystemClock;
using lumenkey::linux_input::X11KeySource;
using lumenkey::testing::FakeSource;
using lumenkey::testing::Xvfb;

namespace {

using Press = std::tuple<int64_t, int64_t, std::optional<char32_t>>;

class X11KeySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("LUMENKEY_DEBUG_KEYS");
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    }

    void createMonitor(const std::string& display) {
        monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, std::make_unique<FakeSource>(tap_),
                                                     std::make_unique<X11KeySource>(loop_, display));
        monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
            presses_.emplace_back(row, column, glyph);
        });
    }
    bool runUntilPresses(size_t count) {
        return loop_.runUntil([&] { return presses_.size() >= count; }, 20.0);
    }

    Xvfb xvfb_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::shared_ptr<FakeSource::Control> tap_ = std::make_shared<FakeSource::Control>();
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::vector<Press> presses_;  // main thread only: X11 keys arrive there
};

} // namespace

TEST_F(X11KeySourceTest, TypedKeysReachTheCallbackOnTheMainLoop) {
    tap_->permission = false;
    createMonitor(xvfb_.display());
    EXPECT_TRUE(monitor_->hasAccessibilityPermission());
    ASSERT_TRUE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: eventTap=0, globalMonitor=1"));

    ASSERT_TRUE(xvfb_.type({"q", "shift+q", "Escape", "1", "ctrl+a", "Shift_L", "KP_Enter"}));
    ASSERT_TRUE(runUntilPresses(6));
    EXPECT_EQ(presses_, (std::vector<Press>{
                            {2, 2, U'Q'},          // q
                            {2, 2, U'Q'},          // Shift-q; Shift alone gives nothing
                            {0, 1, std::nullopt},  // Escape
                            {1, 2, std::nullopt},  // 1
                            {3, 2, U'A'},          // Ctrl-a
                            {4, 21, std::nullopt}, // keypad Enter
                        }));
    EXPECT_TRUE(log_.contains("Lumenkey: using nsEvent for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via nsEvent"));
    monitor_->stop();
}

TEST_F(X11KeySourceTest, PressHeardByBothSourcesIsCountedOnce) {
    createMonitor(xvfb_.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(xvfb_.type({"q"}));
    ASSERT_TRUE(runUntilPresses(1));
    tap_->press(12, U"q");  // the evdev reader's copy of the same press
    ASSERT_TRUE(xvfb_.type({"Escape"}));
    tap_->press(53, U"");
    ASSERT_TRUE(runUntilPresses(2));
    EXPECT_EQ(presses_, (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_TRUE(log_.contains("Lumenkey: using nsEvent for key events"));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("via tap"), std::string::npos) << line;
    }
}

// Menus, global shortcuts and full-screen programs grab the keyboard for a
// while; the keys typed meanwhile are still key presses of the desktop.
TEST_F(X11KeySourceTest, KeysTypedWhileAnotherProgramGrabsTheKeyboardStillArrive) {
    tap_->permission = false;
    createMonitor(xvfb_.display());
    ASSERT_TRUE(monitor_->start());

    Display* grabber = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(grabber, nullptr);
    const Window window = XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(grabber, window);
    XSync(grabber, False);
    ASSERT_EQ(XGrabKeyboard(grabber, window, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(grabber, False);

    ASSERT_TRUE(xvfb_.type({"q", "Escape"}));
    const bool arrived = runUntilPresses(2);
    XUngrabKeyboard(grabber, CurrentTime);
    XCloseDisplay(grabber);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(presses_, (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    monitor_->stop();
}

TEST_F(X11KeySourceTest, NoDisplayMeansNoPermissionAndNoSource) {
    tap_->permission = false;
    createMonitor(":9999");
    EXPECT_FALSE(monitor_->hasAccessibilityPermission());
    EXPECT_FALSE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: NSEvent global monitor FAILED"));
}

TEST_F(X11KeySourceTest, LosingTheXServerLeavesTheProgramRunning) {
    Xvfb doomed;
    ASSERT_FALSE(doomed.display().empty());
    createMonitor(doomed.display());
    ASSERT_TRUE(monitor_->start());
    doomed.kill();
    // The dead connection is dropped on the main loop instead of ending the process.
    ASSERT_TRUE(loop_.runUntil([&] { return !monitor_->hasAccessibilityPermission(); }, 20));
    monitor_->stop();
    EXPECT_TRUE(monitor_->start());  // the evdev reader alone
}
