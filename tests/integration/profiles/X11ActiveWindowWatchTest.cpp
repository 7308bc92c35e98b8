// The focused application of an X11 session, followed as a window manager
// announces it: windows of a test's own with their WM_CLASS, and the root's
// _NET_ACTIVE_WINDOW set the way an EWMH window manager sets it.

#include "app/profiles/linux/X11ActiveWindowWatch.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/Xvfb.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace lumenkey {
namespace {

// What a window manager does to the root and the windows, on a connection of its own.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::string name = "_NET_ACTIVE_WINDOW";
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        activeWindow_ = reply->atom;
        std::free(reply);
    }
    ~FakeWindowManager() { xcb_disconnect(connection_); }

    // A window whose WM_CLASS is "instance\0class\0" (nothing set when both are empty).
    xcb_window_t window(const std::string& instance, const std::string& klass) {
        const xcb_window_t id = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!instance.empty() || !klass.empty()) {
            std::string value = instance + '\0' + klass + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(value.size()), value.data());
        }
        sync();
        return id;
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }
    void activate(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindow_ = 0;
};

class X11ActiveWindowWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        manager_ = std::make_unique<FakeWindowManager>(xvfb_.display());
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
    std::unique_ptr<FakeWindowManager> manager_;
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
