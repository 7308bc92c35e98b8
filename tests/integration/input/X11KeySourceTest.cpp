// The X11 key source against a real X server (Xvfb) with keys typed by xdotool.

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/SharedKeyLayout.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/MuteXServer.h"
#include "tests/support/Xvfb.h"
#include "tests/support/FakeKeySource.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
#include <X11/XKBlib.h>

extern char** environ;

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::PollEventLoop;
using lumenkey::SystemClock;
using lumenkey::linux_input::SharedKeyLayout;
using lumenkey::linux_input::X11KeySource;
using lumenkey::linux_input::XkbKeyText;
using lumenkey::testing::FakeKeySource;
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
        monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<FakeKeySource>(tap_),
                                                     std::make_unique<X11KeySource>(loop_, display));
        monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
            presses_.emplace_back(row, column, glyph);
        });
    }
    bool runUntilPresses(size_t count) {
        return loop_.runUntil([&] { return presses_.size() >= count; }, 20.0);
    }
    // Runs the loop until the clock reads `uptime`, woken then by a timer of its own.
    void runUntilTime(double uptime) {
        loop_.postAfter(std::max(uptime - clock_.uptime(), 0.0), [] {});
        loop_.runUntil([&] { return clock_.uptime() >= uptime; }, 30.0);
    }

    Xvfb xvfb_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::shared_ptr<FakeKeySource::Control> tap_ = std::make_shared<FakeKeySource::Control>();
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::vector<Press> presses_;  // main thread only: X11 keys arrive there
};

} // namespace

TEST_F(X11KeySourceTest, TypedKeysReachTheCallbackOnTheMainLoop) {
    tap_->permission = false;
    createMonitor(xvfb_.display());
    EXPECT_FALSE(monitor_->hasAccessibilityPermission()) << "looked at when the monitor starts, not before";
    ASSERT_TRUE(monitor_->start());
    EXPECT_TRUE(monitor_->hasAccessibilityPermission());
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=0, X11=1"));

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
    EXPECT_TRUE(log_.contains("Lumenkey: using X11 for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via X11"));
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
    EXPECT_TRUE(log_.contains("Lumenkey: using X11 for key events"));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("via evdev"), std::string::npos) << line;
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
    EXPECT_FALSE(monitor_->start());
    EXPECT_FALSE(monitor_->hasAccessibilityPermission());
    EXPECT_TRUE(log_.contains("Lumenkey: key source X11 (the X display's raw key presses) could not start"));
}

TEST_F(X11KeySourceTest, LosingTheXServerLeavesTheProgramRunning) {
    Xvfb doomed;
    ASSERT_FALSE(doomed.display().empty());
    createMonitor(doomed.display());
    ASSERT_TRUE(monitor_->start());
    doomed.kill();
    // The dead connection is dropped on the main loop instead of ending the process.
    ASSERT_TRUE(loop_.runUntil(
        [&] { return monitor_->keyCapture().event == lumenkey::KeySource::Reach::nothing; }, 20));
    monitor_->stop();
    EXPECT_TRUE(monitor_->start());  // the evdev reader alone
}

// The server repeats held keys for its clients only; raw events carry no
// repeats, so the source makes them from the server's own delay and interval.
TEST_F(X11KeySourceTest, HeldKeyRepeatsAtTheServersRateUntilReleased) {
    // Far from the usual 660 ms / 40 ms, so a source that ignored the server's
    // controls would be seen.
    constexpr double kDelay = 0.25;
    constexpr double kInterval = 0.2;
    Xvfb server(Xvfb::Options{"320x240x24", {"-ardelay", "250", "-arinterval", "200"}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());

    const double pressedBefore = clock_.uptime();
    ASSERT_TRUE(server.run({"xdotool", "keydown", "q"}));
    // Held for a second at least, and until a few repeats have come.
    ASSERT_TRUE(loop_.runUntil([&] { return clock_.uptime() - pressedBefore >= 1.0 && presses_.size() >= 4; }, 30));
    ASSERT_TRUE(server.run({"xdotool", "keyup", "q"}));
    // The release alone ends the repeat, with no other key to take it over: at
    // most a repeat already due comes after it.
    const size_t atRelease = presses_.size();
    loop_.runUntil([] { return false; }, 3 * kInterval);
    EXPECT_LE(presses_.size(), atRelease + 1);
    ASSERT_TRUE(server.type({"Escape"}));
    ASSERT_TRUE(loop_.runUntil([&] { return !presses_.empty() && std::get<0>(presses_.back()) == 0; }, 20));
    // Held at most this long: from before the press to after the release was read.
    const double heldAtMost = clock_.uptime() - pressedBefore;

    const Press q{2, 2, U'Q'};
    ASSERT_EQ(presses_.back(), (Press{0, 1, std::nullopt}));
    const auto qs = static_cast<size_t>(std::count(presses_.begin(), presses_.end(), q));
    EXPECT_EQ(qs, presses_.size() - 1);
    // The press, then repeats: the first after the delay, then one per interval.
    // A busy machine makes timers late (fewer repeats), never early.
    const auto mostRepeats = static_cast<size_t>((heldAtMost - kDelay) / kInterval) + 1;
    EXPECT_LE(qs, 1 + mostRepeats) << "held for at most " << heldAtMost << " s";

    // Released: no repeat comes later.
    const size_t afterRelease = presses_.size();
    loop_.runUntil([] { return false; }, 3 * kInterval);
    EXPECT_EQ(presses_.size(), afterRelease);
    monitor_->stop();
}

// Only releases that end a repeat are heard. A key let go before its delay, or
// just around it, gives its key-down and the repeats it was held for: none
// after its release, whichever of the release and the question whether it is
// still down reaches the server first.
TEST_F(X11KeySourceTest, AKeyReleasedBeforeOrAroundItsDelayRepeatsNoMore) {
    constexpr double kDelay = 0.25;
    constexpr double kInterval = 0.05;
    constexpr unsigned kQ = 24;  // X key code
    Xvfb server(Xvfb::Options{"320x240x24", {"-ardelay", "250", "-arinterval", "50"}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());

    for (const double heldFor : {0.0, kDelay - 0.02, kDelay - 0.003, kDelay, kDelay + 0.001, kDelay + 0.003,
                                 kDelay + 0.02}) {
        SCOPED_TRACE("held for " + std::to_string(heldFor) + " s");
        presses_.clear();
        ASSERT_TRUE(server.fakeKey(kQ, true));
        ASSERT_TRUE(runUntilPresses(1));
        const double heard = clock_.uptime();  // the delay started at most this long ago
        if (heldFor > 0) {
            runUntilTime(heard + heldFor);
        }
        ASSERT_TRUE(server.fakeKey(kQ, false));  // the server has taken the release on return
        const double released = clock_.uptime();
        // A question asked meanwhile has its answer well before this.
        runUntilTime(std::max(released, heard + kDelay) + 2 * kInterval);
        const size_t settled = presses_.size();
        runUntilTime(clock_.uptime() + 4 * kInterval);
        EXPECT_EQ(presses_.size(), settled) << "repeats went on after the release";
        EXPECT_EQ(static_cast<size_t>(std::count(presses_.begin(), presses_.end(), Press{2, 2, U'Q'})),
                  presses_.size());
        if (released < heard + kDelay) {
            // Up before the delay was over, by the loop's own clock.
            EXPECT_EQ(presses_.size(), 1u) << "released after " << released - heard << " s";
        } else {
            const auto mostRepeats = static_cast<size_t>((released - heard - kDelay) / kInterval) + 1;
            EXPECT_LE(presses_.size(), 1 + mostRepeats) << "released after " << released - heard << " s";
        }
    }
    monitor_->stop();
}

// A key pressed while another repeats takes the repeat over after its own
// delay, and its release ends it: the first key, though still down, does not
// resume.
TEST_F(X11KeySourceTest, AKeyPressedWhileAnotherRepeatsTakesTheRepeatOver) {
    constexpr double kInterval = 0.05;
    Xvfb server(Xvfb::Options{"320x240x24", {"-ardelay", "200", "-arinterval", "50"}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());
    const auto count = [&](char32_t letter) {
        return std::count_if(presses_.begin(), presses_.end(),
                             [&](const Press& p) { return std::get<2>(p) == letter; });
    };

    ASSERT_TRUE(server.run({"xdotool", "keydown", "q"}));
    ASSERT_TRUE(loop_.runUntil([&] { return count(U'Q') >= 3; }, 20));
    ASSERT_TRUE(server.run({"xdotool", "keydown", "w"}));
    ASSERT_TRUE(loop_.runUntil([&] { return count(U'W') >= 3; }, 20));
    // Q stopped at W's press: at most one repeat of Q was under way then.
    const auto firstW = std::find_if(presses_.begin(), presses_.end(),
                                     [](const Press& p) { return std::get<2>(p) == U'W'; });
    EXPECT_LE(std::count(firstW, presses_.end(), presses_.front()), 1);

    ASSERT_TRUE(server.run({"xdotool", "keyup", "w"}));
    const size_t atRelease = presses_.size();
    loop_.runUntil([] { return false; }, 4 * kInterval);
    EXPECT_LE(presses_.size(), atRelease + 1) << "Q held, W released: nothing repeats";
    const size_t settled = presses_.size();
    ASSERT_TRUE(server.run({"xdotool", "keyup", "q"}));
    loop_.runUntil([] { return false; }, 4 * kInterval);
    EXPECT_EQ(presses_.size(), settled);
    monitor_->stop();
}

// The question whether a held key is still down is never waited for: a server
// that stopped answering leaves the main loop running.
TEST_F(X11KeySourceTest, AServerThatStopsWhileAKeyIsHeldDoesNotHoldTheMainLoop) {
    constexpr double kDelay = 0.2;
    Xvfb server(Xvfb::Options{"320x240x24", {"-ardelay", "200", "-arinterval", "50"}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(server.fakeKey(24, true));
    ASSERT_TRUE(runUntilPresses(1));
    const double heard = clock_.uptime();
    server.stop();
    runUntilTime(heard + kDelay + 0.5);  // a loop that waited for the answer would never come back
    EXPECT_EQ(presses_.size(), 1u) << "no answer, no repeat";
    monitor_->stop();
}

// Listening waits only a moment for a server that does not answer, and starts
// once the server answers that very attempt: the monitor is told, and keys
// typed then light keys.
TEST_F(X11KeySourceTest, AServerThatAnswersLateIsListenedToOnceItDoesWithoutHoldingTheStart) {
    Xvfb server(Xvfb::Options{"320x240x24", {}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    server.stop();
    const double started = clock_.uptime();
    monitor_->start();
    EXPECT_LT(clock_.uptime() - started, lumenkey::linux_platform::kDisplayAnswerSeconds / 2)
        << "start waited for the server as long as start-up would";
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=0, X11=0"));
    server.resume();
    ASSERT_TRUE(loop_.runUntil([&] { return log_.contains("Lumenkey: X display reachable \u2014 starting key source X11"); },
                               20.0))
        << (log_.lines().empty() ? "" : log_.lines().back());
    ASSERT_TRUE(server.type({"q"}));
    ASSERT_TRUE(runUntilPresses(1));
    EXPECT_EQ(presses_.back(), (Press{2, 2, U'Q'}));
    monitor_->stop();
}

// A server that lets the source in and then answers nothing (it stopped, or
// wedged, just then): the source gives it up after its moment, the main loop
// runs on, and the attempt keeps waiting on its own thread.
TEST_F(X11KeySourceTest, AServerThatGoesMuteAfterLettingTheSourceInHoldsNoCaller) {
    lumenkey::testing::MuteXServer server;
    ASSERT_FALSE(server.display().empty()) << "no display number to listen on";
    X11KeySource source(loop_, server.display());
    EXPECT_FALSE(source.hasPermission());
    EXPECT_TRUE(source.connecting());
    EXPECT_FALSE(source.install([](int64_t, std::u32string_view) {}));
}

// A keymap that changed is read again off the main loop: a server that stops
// answering just after it told of the change leaves the loop running.
TEST_F(X11KeySourceTest, AServerThatStopsAfterAKeymapChangeDoesNotHoldTheMainLoop) {
    Xvfb server(Xvfb::Options{"320x240x24", {}, false});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(server.run({"setxkbmap", "de"}));
    server.stop();
    const double stopped = clock_.uptime();
    runUntilTime(stopped + 0.5);  // a loop that waited for the keymap would never come back
    EXPECT_GE(clock_.uptime(), stopped + 0.5);
    monitor_->stop();
}

TEST_F(X11KeySourceTest, LettersFollowLayoutChangesMadeWhileRunning) {
    tap_->permission = false;
    createMonitor(xvfb_.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(xvfb_.run({"setxkbmap", "us"}));
    ASSERT_TRUE(xvfb_.type({"y"}));
    ASSERT_TRUE(runUntilPresses(1));
    EXPECT_EQ(presses_.back(), (Press{2, 7, U'Y'}));  // the key right of T

    // German: Y and Z swap places. xdotool finds y on the key left of X.
    ASSERT_TRUE(xvfb_.run({"setxkbmap", "de"}));
    ASSERT_TRUE(xvfb_.type({"y"}));
    ASSERT_TRUE(runUntilPresses(2));
    EXPECT_EQ(presses_.back(), (Press{4, 3, U'Y'}));
    monitor_->stop();
}

TEST_F(X11KeySourceTest, LettersComeFromTheActiveGroup) {
    constexpr unsigned kKeyRightOfT = 29;  // X key code: Y in the US layout, Z in the German one
    tap_->permission = false;
    auto layout = std::make_shared<SharedKeyLayout>();
    monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<FakeKeySource>(tap_),
                                                 std::make_unique<X11KeySource>(loop_, xvfb_.display(), layout));
    monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
        presses_.emplace_back(row, column, glyph);
    });
    ASSERT_TRUE(xvfb_.run({"setxkbmap", "-layout", "us,de"}));
    ASSERT_TRUE(monitor_->start());

    const struct {
        int group;
        char32_t letter;
    } cases[] = {{1, U'Z'}, {0, U'Y'}, {1, U'Z'}};
    for (const auto& c : cases) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display, nullptr);
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(c.group));
        XSync(display, False);
        XCloseDisplay(display);
        const size_t before = presses_.size();
        ASSERT_TRUE(xvfb_.fakeKey(kKeyRightOfT, true));
        ASSERT_TRUE(xvfb_.fakeKey(kKeyRightOfT, false));
        ASSERT_TRUE(runUntilPresses(before + 1));
        EXPECT_EQ(presses_.back(), (Press{2, 7, c.letter})) << "group " << c.group;
        // The layout and group are handed on to the evdev reader too.
        const auto published = layout->current();
        ASSERT_TRUE(published);
        EXPECT_EQ(published->lockedGroup, c.group);
        ASSERT_TRUE(published->keymapText);
        XkbKeyText readerText = XkbKeyText::fromKeymapText(*published->keymapText);
        readerText.setState(0, 0, 0, static_cast<uint32_t>(published->lockedGroup));
        EXPECT_EQ(readerText.textOf(kKeyRightOfT - 8), std::u32string(1, c.letter + (U'a' - U'A')));
    }
    monitor_->stop();
    EXPECT_FALSE(layout->current());  // no display followed: the reader uses its own layout
}

// After the X server restarts, the re-arm timer connects to the new one. The
// old connection is dropped without another call on it.
TEST_F(X11KeySourceTest, AfterAnXServerRestartTheTimerListensAgain) {
    Xvfb server(Xvfb::Options{"320x240x24", {}, true});
    ASSERT_FALSE(server.display().empty());
    tap_->permission = false;
    createMonitor(server.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(server.type({"q"}));
    ASSERT_TRUE(runUntilPresses(1));

    ASSERT_TRUE(server.restart());
    const auto installs = [&] {
        const std::vector<std::string> lines = log_.lines();
        return std::count(lines.begin(), lines.end(), "Lumenkey: key source X11 (the X display's raw key presses) started");
    };
    ASSERT_TRUE(loop_.runUntil([&] { return installs() == 2; }, 30));
    EXPECT_TRUE(log_.contains("Lumenkey: X11 source stopped; trying again every 2 s"));
    ASSERT_TRUE(server.type({"Escape"}));
    ASSERT_TRUE(runUntilPresses(2));
    EXPECT_EQ(presses_.back(), (Press{0, 1, std::nullopt}));
    monitor_->stop();
}

namespace {

size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

} // namespace

// A server that takes connections but never answers (stopped) costs one wait
// for the deadline, not one per re-arm tick; once that attempt ends, the
// server is asked again.
TEST_F(X11KeySourceTest, AServerThatDoesNotAnswerIsNotAskedAgainUntilTheAttemptEnds) {
    Xvfb server(Xvfb::Options{"320x240x24", {}, true});
    ASSERT_FALSE(server.display().empty());
    X11KeySource source(loop_, server.display());
    server.stop();
    EXPECT_FALSE(source.hasPermission());  // gives up at the deadline
    const size_t threads = threadCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(source.hasPermission());
        EXPECT_FALSE(source.install([](int64_t, std::u32string_view) {}));
    }
    EXPECT_EQ(threadCount(), threads);  // no new waiting attempt

    ASSERT_TRUE(server.restart());  // the stopped server ends, and with it the waiting attempt
    EXPECT_TRUE(loop_.runUntil([&] { return source.hasPermission(); }, 30));
}

// The display of an X11 session hears the whole session; in a Wayland session
// $DISPLAY names Xwayland, which hears X11 applications only.
TEST_F(X11KeySourceTest, ItsReachFollowsTheSessionType) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        lumenkey::KeySource::Reach expected;
    };
    const Case cases[] = {
        {"x11", "", lumenkey::KeySource::Reach::wholeSession},
        {"wayland", "", lumenkey::KeySource::Reach::part},
        {"tty", "wayland-1", lumenkey::KeySource::Reach::part},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sessionType) + "/" + c.waylandDisplay);
        setenv("XDG_SESSION_TYPE", c.sessionType, 1);
        setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
        X11KeySource source(loop_, xvfb_.display());
        EXPECT_EQ(source.reach(), c.expected);
        tap_->permission = false;
        createMonitor(xvfb_.display());
        ASSERT_TRUE(monitor_->start());
        EXPECT_EQ(monitor_->hasAccessibilityPermission(), c.expected == lumenkey::KeySource::Reach::wholeSession);
        monitor_.reset();
    }
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_DISPLAY");
    X11KeySource nowhere(loop_, ":59998");
    EXPECT_EQ(nowhere.reach(), lumenkey::KeySource::Reach::nothing);
}
