// Key presses and the logind session, on the real paths: logind is
// python3-dbusmock's logind template on a private bus that stands in for the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), keys are typed into an Xvfb with
// xdotool and heard by the X11 source, and the engine draws on the emulated
// keyboard. A press typed while the session is locked or not the active one at
// its seat must change no frame; once the session is back, presses light keys.

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/RazerDevice.h"
#include "lowlevel/linux/LogindSessionGate.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/ChangeNotifier.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "platform/Sleeper.h"
#include "tests/support/LogindMock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"
#include "tests/support/FakeKeySource.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

using lumenkey::BackgroundType;
using lumenkey::CapturingLogger;
using lumenkey::EffectEngine;
using lumenkey::EffectSettings;
using lumenkey::EffectType;
using lumenkey::KeyboardMonitor;
using lumenkey::MemoryDefaultsStore;
using lumenkey::PollEventLoop;
using lumenkey::RazerDevice;
using lumenkey::emulator::EmulatorBackend;
using lumenkey::emulator::KeyboardEmulator;
using lumenkey::emulator::KeyboardMode;
using lumenkey::linux_input::LogindSessionGate;
using lumenkey::testing::FakeKeySource;
using lumenkey::testing::LogindMock;
using lumenkey::testing::ScopedEnv;
using lumenkey::testing::SessionBus;
using lumenkey::testing::Xvfb;

namespace {

constexpr double kTimeout = 20.0;

// Sets an environment variable for the test's length, then puts back the old value.
class SessionGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        systemBus_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str());
    }
    // logind with two sessions on seat0: "other" of another user, and "mine",
    // this process's session, active and unlocked.
    void startLogind() {
        logind_ = std::make_unique<LogindMock>(bus_.address());
        ASSERT_TRUE(logind_->ready()) << logind_->problem();
        ASSERT_FALSE(logind_->addSession("other", "seat0", getuid() + 1000, false).empty());
        ASSERT_FALSE(logind_->addSession("mine", "seat0", getuid(), true).empty());  // the seat's active one
    }

    SessionBus bus_;
    std::unique_ptr<ScopedEnv> systemBus_;
    std::unique_ptr<LogindMock> logind_;
    lumenkey::SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
};

// Whether the keyboard has shown anything but `background` since the watch
// began. Each change is looked at on the thread that made it, before the next
// one: a ripple crosses the keys in about half a second, which a test thread
// held up by a loaded machine can miss when it only looks now and then.
class LitWatch {
public:
    LitWatch(const std::shared_ptr<KeyboardEmulator>& keyboard, const lumenkey::emulator::LedMatrix& background)
        : state_(std::make_shared<State>(background)) {
        subscription_ = keyboard->onChange([state = state_, weak = std::weak_ptr<KeyboardEmulator>(keyboard)] {
            if (auto keyboard = weak.lock(); keyboard && keyboard->snapshot().leds != state->background) {
                state->lit = true;
            }
        });
    }
    bool lit() const { return state_->lit.load(); }

private:
    struct State {
        explicit State(const lumenkey::emulator::LedMatrix& leds) : background(leds) {}
        const lumenkey::emulator::LedMatrix background;
        std::atomic<bool> lit{false};
    };
    std::shared_ptr<State> state_;
    lumenkey::ChangeNotifier::Subscription subscription_;
};

size_t linesContaining(const CapturingLogger& log, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST_F(SessionGateTest, WithoutLogindEveryPressShowsAndTheLogSaysSoOnce) {
    struct Case {
        const char* name;
        std::string address;
        const char* says;
    };
    const Case cases[] = {
        {"no system bus", "unix:path=/nonexistent/lumenkey-test-bus", "Lumenkey: no system bus ("},
        {"a system bus without logind", bus_.address(), "Lumenkey: no logind on the system bus ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str());
        log_.clear();
        LogindSessionGate gate(loop_, log_);
        gate.follow();
        gate.follow();
        // logind is looked for without waiting: its absence is known once the bus answered.
        loop_.runUntil([&] { return linesContaining(log_, c.says) > 0; }, kTimeout);
        loop_.runOnce(0);
        EXPECT_TRUE(gate.pressesMayShow());
        EXPECT_EQ(linesContaining(log_, c.says), 1u);
        EXPECT_EQ(linesContaining(log_, "key presses typed at a lock screen or in another session will light keys"),
                  1u);
    }
}

TEST_F(SessionGateTest, AUserServiceFollowsTheUsersDisplaySession) {
    startLogind();
    ScopedEnv noSession("XDG_SESSION_ID", nullptr);  // as under systemd --user
    ASSERT_TRUE(logind_->setUserDisplay(getuid(), "mine")) << logind_->problem();
    LogindSessionGate gate(loop_, log_);
    gate.follow();
    const std::string following =
        "Lumenkey: following logind session mine: key presses light no key while it is locked or another session "
        "has the seat";
    // The session is looked for without waiting: it is followed once logind answered.
    loop_.runUntil([&] { return log_.contains(following); }, kTimeout);
    EXPECT_TRUE(log_.contains(following)) << (log_.lines().empty() ? "" : log_.lines().back());
    ASSERT_TRUE(logind_->setLocked("mine", true));
    EXPECT_TRUE(loop_.runUntil([&] { return !gate.pressesMayShow(); }, kTimeout));
    EXPECT_TRUE(log_.contains("Lumenkey: session locked: key presses light no key until it is unlocked"));
}

class SessionFramesTest : public SessionGateTest {
protected:
    void SetUp() override {
        SessionGateTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startLogind());
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(Xvfb::waitUntilAccepting(x_.display()));
        session_ = std::make_unique<ScopedEnv>("XDG_SESSION_ID", "mine");

        lumenkey::bridge_use_backend(std::make_shared<EmulatorBackend>(keyboard_));
        // A steady, dark background, so that only a press can change a frame and
        // every press does: a ripple brightens keys (each channel the larger of
        // the two) in a colour that turns with the time, so on a bright
        // background some presses change no key at all.
        settings_.setBackgroundType(BackgroundType::off);
        settings_.setEffectType(EffectType::ripple);
        engine_ = EffectEngine::create(settings_, RazerDevice::shared(), loop_, clock_, sleeper_);
        engine_->start();
    }
    void TearDown() override {
        monitor_.reset();
        if (engine_) {
            engine_->stop();
            engine_->waitForThreads(kTimeout);
            engine_.reset();
        }
        RazerDevice::shared().close();
        lumenkey::bridge_use_backend(nullptr);
        SessionGateTest::TearDown();
    }

    void startMonitor() {
        auto noEvdev = std::make_shared<FakeKeySource::Control>();
        noEvdev->permission = false;  // the machine's own keyboards stay out of the test
        auto gate = std::make_unique<LogindSessionGate>(loop_, log_);
        gate_ = gate.get();
        monitor_ = std::make_unique<KeyboardMonitor>(
            loop_, log_, clock_, std::make_unique<FakeKeySource>(noEvdev),
            std::make_unique<lumenkey::linux_input::X11KeySource>(loop_, x_.display()), std::move(gate));
        monitor_->setOnKeyPress([weak = std::weak_ptr<EffectEngine>(engine_)](int64_t row, int64_t column,
                                                                              std::optional<char32_t> glyph) {
            if (auto engine = weak.lock()) {
                engine->keyPressed(row, column, glyph);
            }
        });
        ASSERT_TRUE(monitor_->start());
    }

    // Waits for `count` more frames, each checked by `check`.
    void forEachOfTheNextFrames(int count, const std::function<void(const lumenkey::emulator::LedMatrix&)>& check) {
        for (int i = 0; i < count; ++i) {
            const uint64_t seen = keyboard_->changeCount();
            ASSERT_TRUE(keyboard_->waitForChange(seen + 6, kTimeout));  // six row packets make a frame
            check(keyboard_->snapshot().leds);
        }
    }

    Xvfb x_;
    std::unique_ptr<ScopedEnv> session_;
    std::shared_ptr<KeyboardEmulator> keyboard_ = std::make_shared<KeyboardEmulator>();
    MemoryDefaultsStore store_;
    EffectSettings settings_{store_};
    lumenkey::SystemSleeper sleeper_;
    std::shared_ptr<EffectEngine> engine_;
    LogindSessionGate* gate_ = nullptr;
    std::unique_ptr<KeyboardMonitor> monitor_;
};

TEST_F(SessionFramesTest, PressesInALockedOrBackgroundSessionChangeNoFrame) {
    struct Case {
        const char* name;
        std::function<bool(LogindMock&)> hide;
        std::function<bool(LogindMock&)> show;
        const char* hiddenLine;
    };
    const Case cases[] = {
        {"locked, then unlocked", [](LogindMock& l) { return l.setLocked("mine", true); },
         [](LogindMock& l) { return l.setLocked("mine", false); },
         "Lumenkey: session locked: key presses light no key until it is unlocked"},
        {"seat switched to another session, then back",
         [](LogindMock& l) { return l.switchSeat("seat0", "mine", "other"); },
         [](LogindMock& l) { return l.switchSeat("seat0", "other", "mine"); },
         "Lumenkey: session not the active one at its seat: key presses light no key until it is"},
    };
    ASSERT_TRUE(keyboard_->waitForChange(0, kTimeout));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        ASSERT_NO_FATAL_FAILURE(startMonitor());
        ASSERT_TRUE(loop_.runUntil([&] { return keyboard_->snapshot().mode == KeyboardMode::customFrame; }, kTimeout));
        // The steady background: two frames alike, once an earlier case's ripple has faded.
        lumenkey::emulator::LedMatrix background = keyboard_->snapshot().leds;
        ASSERT_TRUE(loop_.runUntil(
            [&] {
                bool steady = false;
                forEachOfTheNextFrames(1, [&](const auto& leds) {
                    steady = leds == background;
                    background = leds;
                });
                return steady;
            },
            kTimeout));

        ASSERT_TRUE(c.hide(*logind_)) << logind_->problem();
        ASSERT_TRUE(loop_.runUntil([&] { return !gate_->pressesMayShow(); }, kTimeout));
        EXPECT_TRUE(log_.contains(c.hiddenLine));
        {
            const LitWatch hidden(keyboard_, background);
            ASSERT_TRUE(x_.type({"a", "s", "d"}));
            // The monitor heard them (on this thread, so any hand-over happened too) ...
            ASSERT_TRUE(loop_.runUntil([&] { return monitor_->receivingEvents(); }, kTimeout));
            // ... and four frames on, no frame since they were typed has shown
            // more than the background.
            forEachOfTheNextFrames(4, [](const auto&) {});
            EXPECT_FALSE(hidden.lit()) << "a hidden press lit keys";
        }
        EXPECT_EQ(linesContaining(log_, "Lumenkey: key #"), 0u);

        ASSERT_TRUE(c.show(*logind_)) << logind_->problem();
        ASSERT_TRUE(loop_.runUntil([&] { return gate_->pressesMayShow(); }, kTimeout));
        // Said within a second of the change (one line a second at most).
        EXPECT_TRUE(loop_.runUntil(
            [&] { return log_.contains("Lumenkey: session unlocked and active: key presses light keys again"); },
            kTimeout));
        const LitWatch shown(keyboard_, background);
        ASSERT_TRUE(x_.type({"a"}));
        EXPECT_TRUE(loop_.runUntil([&] { return shown.lit(); }, kTimeout))
            << "a press in the session shown again lights keys";
        monitor_->stop();
        monitor_.reset();
    }
}

TEST_F(SessionGateTest, AFlappingLockIsLoggedAtMostOnceASecondAndAsItEnds) {
    startLogind();
    ScopedEnv session("XDG_SESSION_ID", "mine");
    LogindSessionGate gate(loop_, log_);
    gate.follow();
    log_.clear();
    const double began = clock_.uptime();
    // 101 changes, as fast as the bus carries them: it ends locked.
    for (int i = 0; i <= 100; ++i) {
        ASSERT_TRUE(logind_->setLocked("mine", i % 2 == 0)) << logind_->problem();
        loop_.runOnce(0);
    }
    const std::string locked = "Lumenkey: session locked: key presses light no key until it is unlocked";
    ASSERT_TRUE(loop_.runUntil(
        [&] { return !gate.pressesMayShow() && !log_.lines().empty() && log_.lines().back() == locked; }, kTimeout))
        << (log_.lines().empty() ? "" : log_.lines().back());
    const double seconds = clock_.uptime() - began;
    const size_t lines = linesContaining(log_, "Lumenkey: session ");
    EXPECT_LE(static_cast<double>(lines), seconds / LogindSessionGate::kLogInterval + 2) << seconds << " s";
}

TEST_F(SessionFramesTest, PressesStayHiddenWhileTheSystemBusIsGoneAndFollowItWhenBack) {
    ASSERT_TRUE(keyboard_->waitForChange(0, kTimeout));
    ASSERT_NO_FATAL_FAILURE(startMonitor());
    ASSERT_TRUE(logind_->setLocked("mine", true));
    ASSERT_TRUE(loop_.runUntil([&] { return !gate_->pressesMayShow(); }, kTimeout));

    // The system bus dies, logind with it.
    bus_.kill();
    logind_.reset();
    ASSERT_TRUE(loop_.runUntil(
        [&] { return linesContaining(log_, "the session's last known state holds until logind answers again") > 0; },
        kTimeout))
        << (log_.lines().empty() ? "" : log_.lines().back());
    EXPECT_FALSE(gate_->pressesMayShow());
    lumenkey::emulator::LedMatrix background = keyboard_->snapshot().leds;
    forEachOfTheNextFrames(2, [&](const auto& leds) { background = leds; });
    {
        const LitWatch hidden(keyboard_, background);
        ASSERT_TRUE(x_.type({"a", "s", "d"}));
        ASSERT_TRUE(loop_.runUntil([&] { return monitor_->receivingEvents(); }, kTimeout));
        forEachOfTheNextFrames(4, [](const auto&) {});
        EXPECT_FALSE(hidden.lit()) << "a press lit keys while the locked session could not be asked";
    }

    // The bus and logind come back, the session still locked: followed again.
    ASSERT_TRUE(bus_.restart());
    ASSERT_NO_FATAL_FAILURE(startLogind());
    ASSERT_TRUE(logind_->setLocked("mine", true));
    ASSERT_TRUE(loop_.runUntil([&] { return log_.contains("Lumenkey: following logind session mine again"); },
                               kTimeout))
        << (log_.lines().empty() ? "" : log_.lines().back());
    EXPECT_EQ(linesContaining(log_, "Lumenkey: following logind session mine again"), 1u);
    ASSERT_TRUE(loop_.runUntil([&] { return !gate_->pressesMayShow(); }, kTimeout));
    ASSERT_TRUE(logind_->setLocked("mine", false));
    ASSERT_TRUE(loop_.runUntil([&] { return gate_->pressesMayShow(); }, kTimeout));
    const LitWatch shown(keyboard_, keyboard_->snapshot().leds);
    ASSERT_TRUE(x_.type({"a"}));
    EXPECT_TRUE(loop_.runUntil([&] { return shown.lit(); }, kTimeout)) << "presses show once it is unlocked";
    EXPECT_EQ(linesContaining(log_, "the session's last known state holds"), 1u) << "the loss is said once";
}

} // namespace
