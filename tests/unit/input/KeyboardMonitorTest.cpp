#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/KeyCodes.h"
#include "tests/support/FakeKeySource.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::testing::FakeKeySource;
using lumenkey::PollEventLoop;
using lumenkey::testing::ManualClock;

namespace {

using Press = std::tuple<int64_t, int64_t, std::optional<char32_t>>;

class KeyboardMonitorTest : public ::testing::Test {
protected:
    KeyboardMonitorTest() {
        unsetenv("LUMENKEY_DEBUG_KEYS");
        monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<FakeKeySource>(tap_),
                                                     std::make_unique<FakeKeySource>(events_));
        monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
            std::lock_guard lock(mutex_);
            presses_.emplace_back(row, column, glyph);
        });
    }
    ~KeyboardMonitorTest() override {
        monitor_.reset();
        unsetenv("LUMENKEY_DEBUG_KEYS");
    }

    std::vector<Press> presses() {
        std::lock_guard lock(mutex_);
        return presses_;
    }
    // The line logged right after the first line equal to `text`; empty when none.
    std::string lineAfter(const std::string& text) const {
        const auto lines = log_.lines();
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == text) {
                return lines[i + 1];
            }
        }
        return {};
    }

    size_t linesContaining(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : log_.lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void tick() {
        clock_.advance(KeyboardMonitor::kRearmInterval);
        loop_.runOnce(0);
    }

    ManualClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::shared_ptr<FakeKeySource::Control> tap_ = std::make_shared<FakeKeySource::Control>();
    std::shared_ptr<FakeKeySource::Control> events_ = std::make_shared<FakeKeySource::Control>();
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::mutex mutex_;
    std::vector<Press> presses_;
};

constexpr int64_t kQ = 12;
constexpr int64_t kEscape = 53;
constexpr int64_t kIsoKey = 10;

} // namespace

TEST_F(KeyboardMonitorTest, StartInstallsBothSourcesOnceAndSaysSo) {
    EXPECT_TRUE(monitor_->start());
    EXPECT_TRUE(tap_->installed());
    EXPECT_TRUE(events_->installed());
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "Lumenkey: starting keyboard monitor, whole session heard=1, keyboard input devices readable=1",
                                "Lumenkey: key source evdev (the keyboards' input devices) started",
                                "Lumenkey: key source X11 (the X display's raw key presses) started",
                                "Lumenkey: key sources listening: evdev=1, X11=1",
                            }));
    EXPECT_TRUE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: keyboard monitor already running"));
    EXPECT_EQ(tap_->installs, 1);

    monitor_->stop();
    EXPECT_FALSE(tap_->installed());
    EXPECT_FALSE(events_->installed());
}

TEST_F(KeyboardMonitorTest, PressesReachTheCallbackWithPositionAndGlyph) {
    ASSERT_TRUE(monitor_->start());
    tap_->press(kQ, U"Q");
    tap_->press(kQ, U"q");
    tap_->press(kEscape, U"\x1b");
    EXPECT_EQ(presses(), (std::vector<Press>{{2, 2, U'Q'}, {2, 2, U'Q'}, {0, 1, std::nullopt}}));
}

TEST_F(KeyboardMonitorTest, KeyWithoutPositionIsCountedButNotPassedOn) {
    ASSERT_TRUE(monitor_->start());
    EXPECT_FALSE(monitor_->receivingEvents());
    tap_->press(kIsoKey, U"<");
    EXPECT_TRUE(monitor_->receivingEvents());
    EXPECT_TRUE(presses().empty());
    EXPECT_EQ(linesContaining("Lumenkey: key #1 vk=** mapped=0 glyph=* via evdev"), 1u);
}

TEST_F(KeyboardMonitorTest, FirstSourceToDeliverWinsUntilStop) {
    ASSERT_TRUE(monitor_->start());
    events_->press(kQ, U"q");
    tap_->press(kQ, U"q");  // the same press heard twice
    events_->press(kEscape, U"");
    tap_->press(kEscape, U"");
    EXPECT_EQ(presses(), (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_EQ(linesContaining("Lumenkey: using X11 for key events"), 1u);
    EXPECT_EQ(linesContaining("via evdev"), 0u);

    monitor_->stop();
    EXPECT_FALSE(monitor_->receivingEvents());
    ASSERT_TRUE(monitor_->start());
    tap_->press(kQ, U"q");
    events_->press(kQ, U"q");
    EXPECT_EQ(presses().size(), 3u);
    EXPECT_EQ(linesContaining("Lumenkey: using evdev for key events"), 1u);
}

TEST_F(KeyboardMonitorTest, OnlyTheFirstFiveKeysAreLoggedAndTheirTextIsMasked) {
    ASSERT_TRUE(monitor_->start());
    for (int i = 0; i < 7; ++i) {
        tap_->press(kQ, U"q");
    }
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(log_.contains("Lumenkey: key #" + std::to_string(i) + " vk=** mapped=1 glyph=* via evdev")) << i;
    }
    EXPECT_EQ(linesContaining("Lumenkey: key #"), 5u);
    EXPECT_EQ(linesContaining("0x0C"), 0u);
    EXPECT_EQ(linesContaining("=Q"), 0u);

    // A new start numbers the keys from 1 again and says which source it uses.
    monitor_->stop();
    log_.clear();
    ASSERT_TRUE(monitor_->start());
    tap_->press(kQ, U"q");
    EXPECT_TRUE(log_.contains("Lumenkey: using evdev for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via evdev"));
}

TEST_F(KeyboardMonitorTest, DebugSwitchShowsKeyCodeAndGlyph) {
    setenv("LUMENKEY_DEBUG_KEYS", "1", 1);
    ASSERT_TRUE(monitor_->start());
    tap_->press(kQ, U"q");
    tap_->press(kIsoKey, U"<");
    tap_->press(kEscape, U"");
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=0x0C mapped=1 glyph=Q via evdev"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #2 vk=0x0A mapped=0 glyph=- via evdev"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #3 vk=0x35 mapped=1 glyph=- via evdev"));

    // Any other value keeps the text hidden.
    monitor_->stop();
    setenv("LUMENKEY_DEBUG_KEYS", "yes", 1);
    log_.clear();
    ASSERT_TRUE(monitor_->start());
    tap_->press(kQ, U"q");
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via evdev"));
}

TEST_F(KeyboardMonitorTest, RearmTimerInstallsTheTapOnceKeyboardsBecomeReadable) {
    tap_->permission = false;
    EXPECT_TRUE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: starting keyboard monitor, whole session heard=1, keyboard input devices readable=0"));
    EXPECT_TRUE(log_.contains("Lumenkey: key source evdev (the keyboards' input devices) could not start"));
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=0, X11=1"));
    EXPECT_EQ(linesContaining("/dev/input"), 1u);  // how to get access

    events_->press(kQ, U"q");  // X11 becomes the active source
    tick();
    EXPECT_FALSE(tap_->installed());

    tap_->permission = true;
    tick();
    EXPECT_TRUE(log_.contains("Lumenkey: keyboard input devices readable now \u2014 starting key source evdev"));
    EXPECT_TRUE(tap_->installed());
    log_.clear();
    tick();  // both sources listen: the timer has nothing to do
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(tap_->installs, 2);

    // The source chosen before stays until the next stop.
    tap_->press(kEscape, U"");
    events_->press(kEscape, U"");
    EXPECT_EQ(presses(), (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_EQ(linesContaining("via evdev"), 0u);
}

TEST_F(KeyboardMonitorTest, WithNoSourceStartFailsAndTheTimerKeepsTrying) {
    tap_->permission = false;
    events_->permission = false;
    EXPECT_FALSE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: key source X11 (the X display's raw key presses) could not start"));
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=0, X11=0"));
    // Each failure line is followed by what it means and where to look.
    EXPECT_EQ(lineAfter("Lumenkey: key source evdev (the keyboards' input devices) could not start"), KeyboardMonitor::kTapFailureMeaning);
    EXPECT_EQ(lineAfter("Lumenkey: key source X11 (the X display's raw key presses) could not start"), KeyboardMonitor::kEventFailureMeaning);
    for (const char* meaning : {KeyboardMonitor::kTapFailureMeaning, KeyboardMonitor::kEventFailureMeaning}) {
        EXPECT_NE(std::string(meaning).find("lumenkey --doctor"), std::string::npos) << meaning;
    }

    // Readable but the tap still cannot be installed: both lines on every tick.
    tap_->permission = true;
    tap_->installWorks = false;
    log_.clear();
    tick();
    tick();
    EXPECT_EQ(linesContaining("starting key source evdev"), 2u);
    EXPECT_EQ(linesContaining("Lumenkey: key source evdev (the keyboards' input devices) could not start"), 2u);

    tap_->installWorks = true;
    tick();
    EXPECT_TRUE(tap_->installed());
    log_.clear();
    EXPECT_TRUE(monitor_->start());
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Lumenkey: keyboard monitor already running"});
}

TEST_F(KeyboardMonitorTest, KeysWithoutTranslationAreCountedAndLoggedButLightNothing) {
    setenv("LUMENKEY_DEBUG_KEYS", "1", 1);
    ASSERT_TRUE(monitor_->start());
    const int64_t yen = lumenkey::kUntranslatedVirtualKeyBase + 124;
    tap_->press(yen, U"\u00A5");
    EXPECT_TRUE(monitor_->receivingEvents());
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=0x1007C mapped=0 glyph=- via evdev"));
    EXPECT_TRUE(presses().empty());
}

// A source that ends by itself is installed again by the timer; meanwhile the
// other source takes over, and start does not claim that all is running.
TEST_F(KeyboardMonitorTest, SourceThatStopsIsInstalledAgainAndTheOtherTakesOver) {
    ASSERT_TRUE(monitor_->start());
    events_->press(kQ, U"q");  // X11 is the active source
    events_->stop();
    events_->permission = false;
    tap_->permission = false;
    tap_->stop();
    log_.clear();
    EXPECT_FALSE(monitor_->start());  // nothing listens: a full start, which fails
    EXPECT_FALSE(log_.contains("Lumenkey: keyboard monitor already running"));
    EXPECT_TRUE(log_.contains("Lumenkey: evdev source stopped; trying again every 2 s"));
    EXPECT_TRUE(log_.contains("Lumenkey: X11 source stopped; trying again every 2 s"));

    tap_->permission = true;
    tick();
    EXPECT_TRUE(tap_->installed());
    tap_->press(kEscape, U"");  // the tap now serves
    EXPECT_EQ(presses(), (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_TRUE(log_.contains("Lumenkey: using evdev for key events"));

    // The X server comes back: the timer listens to it again.
    events_->permission = true;
    tick();
    EXPECT_TRUE(events_->installed());
    EXPECT_TRUE(log_.contains("Lumenkey: X display reachable \u2014 starting key source X11"));

    // The tap stops while it is the active source: X11 takes over at once.
    tap_->stop();
    tick();
    events_->press(kQ, U"q");
    EXPECT_EQ(presses().size(), 3u);
    EXPECT_TRUE(tap_->installed());  // and the tap is back for the next start
}

// Sources that tell of their changes are not polled: the timer runs only while
// a source that cannot tell when it might listen is not listening.
TEST_F(KeyboardMonitorTest, SourcesThatTellOfChangesLeaveNothingToPoll) {
    tap_->tells = true;
    tap_->reachFollowed = true;  // as evdev: the devices' changes are watched
    events_->tells = true;       // as X11: tells that it stopped, not when a display answers
    tap_->permission = false;
    ASSERT_TRUE(monitor_->start());
    EXPECT_FALSE(tap_->installed());
    EXPECT_EQ(loop_.pendingDelayed(), 0u);

    // Readable now, and told so: armed without waiting for any tick.
    tap_->permission = true;
    tap_->announce();
    tap_->announce();  // a burst is looked at once
    loop_.runOnce(0);
    EXPECT_TRUE(tap_->installed());
    EXPECT_EQ(linesContaining("starting key source evdev"), 1u);
    EXPECT_EQ(loop_.pendingDelayed(), 0u);

    // The X server goes: it is asked again on the timer until it answers.
    events_->permission = false;
    events_->stop();
    loop_.runOnce(0);
    EXPECT_TRUE(log_.contains("Lumenkey: X11 source stopped; trying again every 2 s"));
    EXPECT_EQ(loop_.pendingDelayed(), 1u);
    events_->permission = true;
    tick();
    EXPECT_TRUE(events_->installed());
    EXPECT_EQ(loop_.pendingDelayed(), 0u);

    // The reader ends: looked at again at once, and on every later change.
    tap_->permission = false;
    tap_->stop();
    loop_.runOnce(0);
    EXPECT_TRUE(log_.contains("Lumenkey: evdev source stopped; trying again as soon as it can listen"));
    EXPECT_FALSE(tap_->installed());
    EXPECT_EQ(loop_.pendingDelayed(), 0u);

    // Once stopped, nothing is followed: a late change arms nothing.
    monitor_->stop();
    tap_->permission = true;
    tap_->announce();
    loop_.runOnce(0);
    EXPECT_FALSE(tap_->installed());
}

// A source that comes and goes many times within a second is logged once, then
// with how many changes went unlogged, then as it is; the other source's log
// is its own. A timer runs only while lines are held (and, for a source that
// cannot tell when it might listen again, the re-arm timer).
TEST_F(KeyboardMonitorTest, ASourceThatFlapsIsLoggedOnceThenCountedThenAsItIs) {
    using Lines = std::vector<std::string>;
    const Lines tapStarts{"Lumenkey: keyboard input devices readable now \u2014 starting key source evdev",
                          "Lumenkey: key source evdev (the keyboards' input devices) started"};
    const Lines x11Starts{"Lumenkey: X display reachable \u2014 starting key source X11",
                          "Lumenkey: key source X11 (the X display's raw key presses) started"};
    const struct {
        const char* name;
        const char* kind;  // as the count names it
        std::shared_ptr<FakeKeySource::Control> source;
        std::string stops;
        bool endsStopped;
        Lines last;  // after the count
        size_t timersAfter;
    } cases[] = {
        {"evdev back", "evdev", tap_, "Lumenkey: evdev source stopped; trying again as soon as it can listen", false,
         tapStarts, 0},
        {"evdev gone",
         "evdev",
         tap_,
         "Lumenkey: evdev source stopped; trying again as soon as it can listen",
         true,
         {},
         0},
        {"X11 back", "X11", events_, "Lumenkey: X11 source stopped; trying again every 2 s", false, x11Starts, 0},
        {"X11 gone", "X11", events_, "Lumenkey: X11 source stopped; trying again every 2 s", true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tap_->tells = true;
        tap_->reachFollowed = true;  // as evdev
        events_->tells = true;       // as X11
        tap_->permission = true;
        events_->permission = true;
        ASSERT_TRUE(monitor_->start());
        clock_.advance(10.0);  // the last lines are long past
        log_.clear();
        constexpr int kFlaps = 50;
        for (int i = 0; i < kFlaps; ++i) {
            c.source->stop();  // told; the monitor installs it again at once
            loop_.runOnce(0);
            ASSERT_TRUE(c.source->installed());
        }
        int changes = 2 * kFlaps;
        if (c.endsStopped) {
            c.source->permission = false;
            c.source->stop();
            loop_.runOnce(0);
            ++changes;
        }
        EXPECT_EQ(log_.lines(), Lines{c.stops}) << "the rest held until the second is over";
        clock_.advance(1.0);
        loop_.runOnce(0);
        // The first change was logged, and the last one too unless the log
        // says so already.
        const int unlogged = changes - 1 - (c.endsStopped ? 0 : 1);
        Lines expected{c.stops, "Lumenkey: " + std::to_string(unlogged) + " more changes of the " + c.kind +
                                    " key source in the last second, not logged"};
        expected.insert(expected.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(log_.lines(), expected);
        EXPECT_EQ(c.source->installed(), !c.endsStopped);
        EXPECT_EQ(loop_.pendingDelayed(), c.timersAfter);
        monitor_->stop();
        clock_.advance(10.0);
    }
}

// What the menu and the bus show of the monitor follows its announcements,
// with nothing polled: each step below must announce, and typing on must not.
TEST_F(KeyboardMonitorTest, AnnouncesStartStopSourcesAndTheFirstPressOnly) {
    std::atomic<int> announced{0};
    const auto subscription = monitor_->changes().subscribe([&] { ++announced; });
    auto announces = [&](const char* step, auto&& act) {
        const int before = announced;
        act();
        EXPECT_GT(announced, before) << step;
    };
    events_->permission = false;
    announces("start", [&] { ASSERT_TRUE(monitor_->start()); });
    announces("first press", [&] { tap_->press(kEscape, U""); });
    EXPECT_TRUE(monitor_->receivingEvents());
    const int afterFirst = announced;
    for (int i = 0; i < 20; ++i) {
        tap_->press(kQ, U"q");
    }
    EXPECT_EQ(announced, afterFirst) << "later presses change nothing shown";

    announces("a source installed by the timer", [&] {
        events_->permission = true;
        tick();
        ASSERT_TRUE(events_->installed());
    });
    announces("a source stopping on its own", [&] {
        tap_->stop();
        tick();
    });
    announces("stop", [&] { monitor_->stop(); });
    EXPECT_FALSE(monitor_->receivingEvents());
    announces("the first press after the next start", [&] {
        ASSERT_TRUE(monitor_->start());
        const int started = announced;
        events_->press(kQ, U"q");
        EXPECT_GT(announced, started);
    });
}

TEST_F(KeyboardMonitorTest, BothSourcesRacingCountEachPressOnce) {
    ASSERT_TRUE(monitor_->start());
    constexpr int kPresses = 2000;
    // Each press is heard by both sources at once, from two threads.
    std::thread tapThread([&] {
        for (int i = 0; i < kPresses; ++i) {
            tap_->press(kQ, U"q");
        }
    });
    for (int i = 0; i < kPresses; ++i) {
        events_->press(kQ, U"q");
    }
    tapThread.join();
    EXPECT_EQ(presses().size(), static_cast<size_t>(kPresses));
    EXPECT_EQ(linesContaining("for key events"), 1u);
    const bool tapWon = log_.contains("Lumenkey: using evdev for key events");
    EXPECT_EQ(linesContaining(tapWon ? "via X11" : "via evdev"), 0u);
}

namespace {

// The session as logind would tell it, at the platform seam.
class FakeGate final : public lumenkey::SessionGate {
public:
    std::atomic<bool> mayShow{true};
    std::atomic<int> follows{0};
    void follow() override { ++follows; }
    bool pressesMayShow() const override { return mayShow; }
};

} // namespace

TEST_F(KeyboardMonitorTest, WhileTheSessionIsHiddenPressesOnlyShowThatKeysArrive) {
    auto gate = std::make_unique<FakeGate>();
    FakeGate& session = *gate;
    monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<FakeKeySource>(tap_),
                                                 std::make_unique<FakeKeySource>(events_), std::move(gate));
    monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
        std::lock_guard lock(mutex_);
        presses_.emplace_back(row, column, glyph);
    });
    ASSERT_TRUE(monitor_->start());
    EXPECT_EQ(session.follows, 1);

    session.mayShow = false;
    tap_->press(kQ, U"q");
    EXPECT_TRUE(presses().empty());
    EXPECT_TRUE(monitor_->receivingEvents());
    EXPECT_EQ(linesContaining("Lumenkey: key #"), 0u) << "nothing about a hidden press reaches the log";
    EXPECT_EQ(linesContaining("Lumenkey: using"), 0u);

    // The hidden press chose no source: the first press shown does.
    session.mayShow = true;
    events_->press(kQ, U"q");
    tap_->press(kEscape, U"");
    EXPECT_EQ(presses(), (std::vector<Press>{{2, 2, U'Q'}}));
    EXPECT_TRUE(log_.contains("Lumenkey: using X11 for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via X11"));

    monitor_->stop();
    ASSERT_TRUE(monitor_->start());
    EXPECT_EQ(session.follows, 2) << "each start asks; the gate follows once";
}

// The permission answers are what the monitor last looked at: reading them asks
// no source (the real ones may connect to a display), and they are looked at
// again when they can change, each change announced.
TEST_F(KeyboardMonitorTest, PermissionAnswersAreLookedAtWhenTheyCanChangeAndOnlyReadOtherwise) {
    using Reach = lumenkey::KeySource::Reach;
    int announced = 0;
    const auto subscription = monitor_->changes().subscribe([&] { ++announced; });
    tap_->permission = false;
    events_->reach = Reach::part;  // Xwayland: X11 applications only
    ASSERT_TRUE(monitor_->start());
    EXPECT_GE(announced, 1);
    EXPECT_TRUE(log_.contains("Lumenkey: starting keyboard monitor, whole session heard=0, keyboard input devices readable=0"));

    const int asked = tap_->asks + events_->asks;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(monitor_->hasAccessibilityPermission());
        EXPECT_FALSE(monitor_->hasInputMonitoringPermission());
        EXPECT_EQ(monitor_->keyCapture().event, Reach::part);
    }
    EXPECT_EQ(tap_->asks + events_->asks, asked);

    // The lit keyboard's devices become readable: seen on the next tick.
    tap_->permission = true;
    EXPECT_FALSE(monitor_->hasAccessibilityPermission());
    int before = announced;
    tick();
    EXPECT_TRUE(monitor_->hasAccessibilityPermission());
    EXPECT_TRUE(monitor_->hasInputMonitoringPermission());
    EXPECT_GT(announced, before);
    before = announced;
    tick();  // nothing changed: nothing announced
    EXPECT_EQ(announced, before);

    // The evdev reader ends and the devices are gone: the tick sees it.
    tap_->permission = false;
    tap_->stop();
    tick();
    EXPECT_EQ(monitor_->keyCapture().tap, Reach::nothing);
    EXPECT_FALSE(monitor_->hasAccessibilityPermission());
    EXPECT_GT(announced, before);

    // The first press is announced once; a stop, which forgets it, too.
    before = announced;
    events_->press(kQ, U"q");
    events_->press(kQ, U"q");
    EXPECT_EQ(announced, before + 1);
    monitor_->stop();
    EXPECT_EQ(announced, before + 2);
    EXPECT_FALSE(monitor_->receivingEvents());
}
