// The engine driving the emulated keyboard through the real RazerDevice and
// bridge, with a manual clock and sleeper so every tick and retry is stepped
// exactly.

#include "app/engine/EffectEngine.h"
#include "app/engine/FrameSchedule.h"
#include "app/lighting/ColorMath.h"
#include "app/lighting/Composer.h"
#include "app/lighting/LightingSettings.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/RazerDevice.h"
#include "platform/PollEventLoop.h"
#include "tests/support/FakeAudioCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumenkey {
namespace {

using emulator::EmulatorBackend;
using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::ReceivedCommand;
using State = EffectEngine::State;
using Kind = ReceivedCommand::Kind;

constexpr double kStart = 1000.0;
constexpr double kTimeout = 10.0;

// The main queue as the engine sees it, with a hook that can hold a post made
// from another thread than the test's (the render thread's publications).
class HookedMainQueue final : public MainQueue {
public:
    explicit HookedMainQueue(PollEventLoop& loop) : loop_(loop) {}

    void post(std::function<void()> work) override {
        if (hook_ && std::this_thread::get_id() != mainThread_) {
            hook_();
        }
        loop_.post(std::move(work));
    }
    void postAfter(double seconds, std::function<void()> work) override { loop_.postAfter(seconds, std::move(work)); }
    std::unique_ptr<Cancellable> scheduleRepeating(double seconds, std::function<void()> tick) override {
        return loop_.scheduleRepeating(seconds, std::move(tick));
    }
    std::unique_ptr<Cancellable> watchReadable(int fd, std::function<void()> onReadable) override {
        return loop_.watchReadable(fd, std::move(onReadable));
    }

    // Set while no other thread posts.
    void setHook(std::function<void()> hook) { hook_ = std::move(hook); }

private:
    PollEventLoop& loop_;
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::function<void()> hook_;
};

// Holds the render thread at the start of its second frame's upload until
// released, and notes when that held upload has ended.
class HeldUpload {
public:
    void installOn(EffectEngine& engine) {
        engine.setUploadHook([this](EffectEngine::UploadPhase phase) {
            std::unique_lock lock(mutex_);
            if (phase == EffectEngine::UploadPhase::after) {
                done_ = done_ || std::this_thread::get_id() == heldThread_;
                changed_.notify_all();
            } else if (++uploads_ == 2) {
                held_ = true;
                heldThread_ = std::this_thread::get_id();
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
        });
    }
    bool waitUntilHeld() { return waitFor(held_); }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitUntilDone() { return waitFor(done_); }

private:
    bool waitFor(const bool& flag) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(kTimeout), [&] { return flag; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int uploads_ = 0;
    bool held_ = false;
    bool released_ = false;
    bool done_ = false;
    std::thread::id heldThread_;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge_use_sleeper(std::make_shared<testing::RecordingSleeper>());
        bridge_use_backend(backend);
        device.close();
        settings.setBackgroundType(BackgroundType::solidColor);
        settings.setEffectType(EffectType::none);
    }
    void TearDown() override {
        heldUpload.release();  // a test that failed while it held the thread
        engine->stop();
        sleeper.releaseAll();
        EXPECT_TRUE(engine->waitForThreads(kTimeout));
        engine.reset();
        device.close();
        bridge_use_backend(nullptr);
        bridge_use_sleeper(nullptr);
    }

    bool waitForStatus(State state, const std::string& message) {
        return loop.runUntil([&] { return engine->state() == state && engine->statusMessage() == message; },
                             kTimeout);
    }
    // Waits until the engine's threads have asked for `count` sleeps in all.
    void waitForSleeps(size_t count) { ASSERT_TRUE(sleeper.waitForSleepCount(count, kTimeout)) << count; }
    double lastSleep() const { return sleeper.requested().back(); }
    // Lets the sleeping thread go on by moving the clock to the end of its sleep.
    void finishSleep() { clock.advance(lastSleep()); }

    size_t received(Kind kind) const {
        size_t n = 0;
        for (const auto& c : keyboard->received()) {
            n += c.kind == kind ? 1 : 0;
        }
        return n;
    }
    std::vector<ReceivedCommand> rows() const {
        std::vector<ReceivedCommand> result;
        for (const auto& c : keyboard->received()) {
            if (c.kind == Kind::row) {
                result.push_back(c);
            }
        }
        return result;
    }
    void expectFramesOfSixRowsInOrder(size_t frames) const {
        const auto r = rows();
        ASSERT_EQ(r.size(), frames * 6);
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].row, i % 6);
            EXPECT_EQ(r[i].firstColumn, 0);
            EXPECT_EQ(r[i].lastColumn, 21);
            EXPECT_EQ(r[i].colours.size(), 22u);
        }
    }
    void expectKeyboardShows(const Frame& frame) const {
        const auto shown = keyboard->snapshot();
        EXPECT_EQ(shown.mode, KeyboardMode::customFrame);
        for (int row = 0; row < kMatrixRows; ++row) {
            for (int col = 0; col < kMatrixColumns; ++col) {
                const size_t o = cellOffset(row, col);
                ASSERT_EQ(shown.leds[static_cast<size_t>(row)][static_cast<size_t>(col)],
                          (emulator::Rgb{frame[o], frame[o + 1], frame[o + 2]}))
                    << row << "," << col;
            }
        }
    }

    testing::ManualClock clock{kStart};
    testing::ManualSleeper sleeper{clock};
    PollEventLoop loop{clock};
    HookedMainQueue mainQueue{loop};
    MemoryDefaultsStore store;
    EffectSettings settings{store};
    std::shared_ptr<KeyboardEmulator> keyboard = std::make_shared<KeyboardEmulator>();
    std::shared_ptr<EmulatorBackend> backend = std::make_shared<EmulatorBackend>(keyboard);
    RazerDevice& device = RazerDevice::shared();
    std::shared_ptr<EffectEngine> engine = EffectEngine::create(settings, device, mainQueue, clock, sleeper);
    HeldUpload heldUpload;  // outlives the engine's threads, which TearDown ends
};

TEST_F(EngineTest, StartsIdleAndTouchesNothing) {
    EXPECT_EQ(engine->state(), State::stopped);
    EXPECT_EQ(engine->statusMessage(), "Idle");
    EXPECT_TRUE(keyboard->received().empty());
    EXPECT_EQ(backend->openAttempts(), 0);
}

TEST_F(EngineTest, StartWithKeyboardRunsAtTwentyFramesPerSecond) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    EXPECT_EQ(backend->openAttempts(), 1);
    const auto received = keyboard->received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().kind, Kind::customMode);
    expectFramesOfSixRowsInOrder(1);
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, kStart));
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);  // nothing moved the clock during the tick

    // The sleep covers what the tick left of its 50 ms: a tick that took 20 ms
    // is followed by a 30 ms sleep.
    auto slowKeyboard = keyboard->onChange([this] { clock.advance(0.02 / 6); });
    settings.setBackgroundType(BackgroundType::gradient);
    const double t0 = kStart + 0.05;
    finishSleep();
    waitForSleeps(2);
    EXPECT_DOUBLE_EQ(lastSleep(), t0 + 0.05 - clock.uptime());
    EXPECT_NEAR(lastSleep(), 0.03, 1e-9);
    expectFramesOfSixRowsInOrder(2);
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, t0));
}

TEST_F(EngineTest, SlowTickIsFollowedAtOnce) {
    auto slowKeyboard = keyboard->onChange([this] { clock.advance(0.01); });
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    // Every tick takes 60 ms: no pacing sleep, frames keep coming.
    ASSERT_TRUE(keyboard->waitForChange(keyboard->changeCount() + 30, kTimeout));
    EXPECT_TRUE(sleeper.requested().empty());
}

TEST_F(EngineTest, StartWhileRunningOrWaitingDoesNothing) {
    engine->start();
    engine->start();  // before the first pair is even published
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    engine->start();
    waitForSleeps(1);
    EXPECT_EQ(backend->openAttempts(), 1);
    finishSleep();
    waitForSleeps(2);
    expectFramesOfSixRowsInOrder(2);  // one thread: one frame per period
}

TEST_F(EngineTest, StartWithoutKeyboardSearchesEveryFiveSeconds) {
    keyboard->unplug();
    engine->start();
    ASSERT_TRUE(waitForStatus(State::waitingForDevice, "Keyboard not found. Searching..."));
    waitForSleeps(1);
    EXPECT_EQ(lastSleep(), 5.0);
    EXPECT_EQ(backend->openAttempts(), 2);  // start's open, then a reconnect at once

    finishSleep();
    waitForSleeps(2);
    EXPECT_EQ(lastSleep(), 5.0);
    EXPECT_EQ(backend->openAttempts(), 3);

    keyboard->replug();
    finishSleep();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(3);
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);
    EXPECT_EQ(keyboard->received().front().kind, Kind::customMode);
    expectFramesOfSixRowsInOrder(1);
}

// A keyboard plugged in while the engine waits for one is opened as soon as
// udev tells of it, without waiting for the next retry (the clock stands still),
// and so is one plugged back in while the engine waits out a lost one.
TEST_F(EngineTest, AKeyboardAnnouncedByUdevIsOpenedAtOnce) {
    keyboard->unplug();
    engine->start();
    ASSERT_TRUE(waitForStatus(State::waitingForDevice, "Keyboard not found. Searching..."));
    waitForSleeps(1);
    engine->keyboardMayHaveArrived();  // something else came: looked at, still nothing
    waitForSleeps(2);
    EXPECT_EQ(backend->openAttempts(), 3);
    keyboard->replug();
    engine->keyboardMayHaveArrived();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    EXPECT_EQ(clock.uptime(), kStart) << "no retry interval waited out";

    // Lost: the engine waits out the loss; the replug ends that wait too.
    waitForSleeps(3);
    keyboard->unplug();
    finishSleep();
    ASSERT_TRUE(waitForStatus(State::waitingForDevice, "Lost: NoDevice (disconnected). Waiting..."));
    const double lostAt = clock.uptime();
    keyboard->replug();
    engine->keyboardMayHaveArrived();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    EXPECT_EQ(clock.uptime(), lostAt);
}

TEST_F(EngineTest, LostKeyboardIsWaitedForAndReopened) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);

    keyboard->unplug();
    finishSleep();
    ASSERT_TRUE(waitForStatus(State::waitingForDevice, "Lost: NoDevice (disconnected). Waiting..."));
    waitForSleeps(2);
    EXPECT_EQ(lastSleep(), 5.0);
    const int attempts = backend->openAttempts();

    finishSleep();  // still unplugged: another 5 s
    waitForSleeps(3);
    EXPECT_EQ(lastSleep(), 5.0);
    EXPECT_EQ(backend->openAttempts(), attempts + 1);

    keyboard->replug();
    keyboard->clearReceived();
    finishSleep();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(4);
    const auto received = keyboard->received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().kind, Kind::customMode);
    expectFramesOfSixRowsInOrder(1);  // the first frame came at once, without a pacing sleep
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);
}

TEST_F(EngineTest, FrameWithSomeFailedRowsChangesNothing) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    for (int i = 0; i < 5; ++i) {
        keyboard->rejectNext(0x03);
    }
    finishSleep();
    waitForSleeps(2);
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);  // paced as usual, no loss procedure
    loop.runOnce(0);
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(engine->statusMessage(), "Running");
    const int attempts = backend->openAttempts();
    finishSleep();
    waitForSleeps(3);
    EXPECT_EQ(backend->openAttempts(), attempts);
}

TEST_F(EngineTest, StopHandsTheKeyboardBackAndEndsTheThread) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    engine->stop();
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
    EXPECT_EQ(device.state(), RazerDevice::ConnectionState::disconnected);
    ASSERT_TRUE(waitForStatus(State::stopped, "Idle"));

    finishSleep();
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    expectFramesOfSixRowsInOrder(1);  // no frame after stop

    engine->stop();  // twice: harmless, still Idle
    ASSERT_TRUE(waitForStatus(State::stopped, "Idle"));
    size_t spectrumCommands = 0;
    for (const auto& c : keyboard->received()) {
        spectrumCommands += c.kind == Kind::spectrum ? 1 : 0;
    }
    EXPECT_EQ(spectrumCommands, 1u);  // the second found no keyboard open
}

TEST_F(EngineTest, StopWhileWaitingEndsWithoutAnotherReconnect) {
    keyboard->unplug();
    engine->start();
    waitForSleeps(1);
    const int attempts = backend->openAttempts();
    engine->stop();
    ASSERT_TRUE(waitForStatus(State::stopped, "Idle"));
    finishSleep();
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    EXPECT_EQ(backend->openAttempts(), attempts);
    loop.runOnce(0);
    EXPECT_EQ(engine->statusMessage(), "Idle");
}

// A thread of an earlier run still asleep when stop and start follow each other
// must end when it wakes, not reconnect and render beside the new run's thread.
TEST_F(EngineTest, QuickStopStartLeavesOneThread) {
    keyboard->unplug();
    engine->start();
    waitForSleeps(1);  // the waiting thread sleeps its 5 s
    engine->stop();
    keyboard->replug();
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(2);  // the new render thread's pacing sleep
    const int attempts = backend->openAttempts();
    keyboard->clearReceived();

    clock.advance(5.0);  // wakes both
    waitForSleeps(3);
    // Give an old thread that wrongly went on every chance to show itself: step
    // the new thread through a few more frames.
    for (size_t n = 4; n <= 6; ++n) {
        finishSleep();
        waitForSleeps(n);
    }
    EXPECT_EQ(backend->openAttempts(), attempts);
    expectFramesOfSixRowsInOrder(4);
    EXPECT_EQ(sleeper.sleeping(), 1);  // only the new render thread is left
}

// A tick that finds the keyboard gone while stop runs must not publish its "Lost"
// after stop's "Idle".
TEST_F(EngineTest, TickRacingStopPublishesNothingAfterIdle) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);

    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool stopReturned = false;
    // Hold the render thread's publication of the loss until stop has returned,
    // or for a moment if stop cannot return before it (it must not deadlock).
    mainQueue.setHook([&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return stopReturned; });
    });
    keyboard->unplug();
    finishSleep();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::duration<double>(kTimeout), [&] { return entered; }));
    }
    engine->stop();
    {
        std::lock_guard lock(m);
        stopReturned = true;
    }
    cv.notify_all();
    // Everything the engine published is queued by now: run it all.
    while (loop.runOnce(0) > 0) {
    }
    EXPECT_EQ(engine->state(), State::stopped);
    EXPECT_EQ(engine->statusMessage(), "Idle");

    // The thread ends without its 5 s wait, a reconnect or a word.
    const int attempts = backend->openAttempts();
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    mainQueue.setHook(nullptr);
    loop.runOnce(0);
    EXPECT_EQ(engine->statusMessage(), "Idle");
    EXPECT_EQ(backend->openAttempts(), attempts);
}

TEST_F(EngineTest, KeyboardThatWokeInItsOwnModeIsSwitchedBackAfterAResume) {
    // The boot-time clock keeps counting while the machine sleeps; the monotonic
    // one (the engine's clock) does not.
    testing::ManualClock boot{50000.0};
    engine = EffectEngine::create(settings, device, mainQueue, clock, sleeper, &boot);
    auto customModes = [&] { return received(Kind::customMode); };
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    EXPECT_EQ(customModes(), 1u);

    // An hour asleep; the keyboard stayed attached and woke in its spectrum effect.
    boot.advance(3600.0);
    keyboard->wakeInOwnMode();
    const double t0 = kStart + 0.05;
    finishSleep();
    waitForSleeps(2);
    EXPECT_EQ(customModes(), 2u);
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, t0));
    const auto received = keyboard->received();
    const size_t lastMode = [&] {
        size_t at = 0;
        for (size_t i = 0; i < received.size(); ++i) {
            at = received[i].kind == Kind::customMode ? i : at;
        }
        return at;
    }();
    ASSERT_EQ(received.size() - lastMode, 7u) << "the mode command goes before the frame's six rows";

    // Ticks without a suspend in between send no further mode command, also when
    // both clocks move together.
    boot.advance(0.05);
    finishSleep();
    waitForSleeps(3);
    EXPECT_EQ(customModes(), 2u);
}

TEST_F(EngineTest, KeyPressesAreColouredQueuedAndDrawn) {
    settings.setBackgroundType(BackgroundType::off);
    settings.setEffectType(EffectType::ripple);
    engine->keyPressed(2, 10, std::nullopt);
    ASSERT_EQ(engine->queuedEvents().size(), 1u);
    EXPECT_EQ(engine->queuedEvents()[0].time, kStart);

    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    // At age 0 the ripple lights only the pressed key, in the rainbow's colour.
    const auto shown = keyboard->snapshot().leds;
    const Rgb expected = unpackRgb(gradientColor(2, 10, kStart, settings.rippleColorDrift()));
    EXPECT_EQ(shown[2][10], (emulator::Rgb{expected.r, expected.g, expected.b}));
    EXPECT_EQ(shown[2][11], (emulator::Rgb{}));

    // Effect none: the next frame drops it; the colour was taken with drift 0.
    settings.setEffectType(EffectType::none);
    engine->keyPressed(0, 0, U'Q');
    EXPECT_EQ(engine->queuedEvents().back().color, (Rgb{255, 25, 25}));
    EXPECT_EQ(engine->queuedEvents().back().direction, -1);
    waitForSleeps(2);  // the press waits out the gap since the first frame
    finishSleep();
    waitForSleeps(3);
    EXPECT_TRUE(engine->queuedEvents().empty());
}

TEST_F(EngineTest, QueueStaysBoundedWhileNoTickRuns) {
    // Stopped (as while waiting for a keyboard) nothing prunes in ticks.
    settings.setEffectType(EffectType::ripple);
    for (int i = 0; i < 3000; ++i) {
        engine->keyPressed(i % 6, i % 22, std::nullopt);
    }
    EXPECT_EQ(engine->queuedEvents().size(), EffectEngine::kMaxQueuedEvents);
    // Presses older than every effect's duration go on the next press.
    clock.advance(3.5);
    engine->keyPressed(1, 1, std::nullopt);
    EXPECT_EQ(engine->queuedEvents().size(), 1u);
}

TEST_F(EngineTest, KeyPressesFromManyThreadsWhileRendering) {
    settings.setEffectType(EffectType::centipede);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    std::vector<std::thread> typists;
    for (int t = 0; t < 3; ++t) {
        typists.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                engine->keyPressed(t, i % 22, U'A' + static_cast<char32_t>(i % 26));
            }
        });
    }
    for (int n = 1; n <= 5; ++n) {
        waitForSleeps(static_cast<size_t>(n));
        finishSleep();
    }
    for (auto& t : typists) {
        t.join();
    }
    EXPECT_LE(engine->queuedEvents().size(), EffectEngine::kMaxQueuedEvents);
}

// A press between ticks is drawn at once; the ticks stay on their grid.
TEST_F(EngineTest, APressBetweenTicksStartsAFrameAtOnce) {
    settings.setBackgroundType(BackgroundType::off);
    settings.setEffectType(EffectType::ripple);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);

    clock.advance(0.02);  // mid-period: the thread still sleeps towards its tick
    engine->keyPressed(2, 10, std::nullopt);
    waitForSleeps(2);
    expectFramesOfSixRowsInOrder(2);
    const double pressed = kStart + 0.02;
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), engine->queuedEvents(), pressed));
    EXPECT_NE(keyboard->snapshot().leds[2][10], (emulator::Rgb{}));
    EXPECT_NEAR(lastSleep(), 0.03, 1e-9);  // to the tick where it was due

    finishSleep();
    waitForSleeps(3);
    expectFramesOfSixRowsInOrder(3);
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);

    // A press just before a tick does not crowd it, nor end the thread's
    // sleep: the tick it sleeps until shows it.
    clock.advance(0.045);
    engine->keyPressed(3, 3, std::nullopt);
    expectFramesOfSixRowsInOrder(3);
    clock.advance(0.005);
    waitForSleeps(4);
    expectFramesOfSixRowsInOrder(4);
    EXPECT_NE(keyboard->snapshot().leds[3][3], (emulator::Rgb{}));
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);
    EXPECT_EQ(sleeper.requested().size(), 4u) << "the press woke the thread before its tick";
}

// A press late in a period is drawn at once and its frame stands in for the
// tick: the next frame is a whole period later, so typing adds no frame.
TEST_F(EngineTest, APressLateInAPeriodTakesTheTicksPlace) {
    settings.setBackgroundType(BackgroundType::off);
    settings.setEffectType(EffectType::ripple);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);

    clock.advance(0.03);  // the tick is 20 ms away
    engine->keyPressed(4, 7, std::nullopt);
    waitForSleeps(2);
    expectFramesOfSixRowsInOrder(2);
    EXPECT_NE(keyboard->snapshot().leds[4][7], (emulator::Rgb{}));
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);

    finishSleep();
    waitForSleeps(3);
    expectFramesOfSixRowsInOrder(3);
    EXPECT_NEAR(lastSleep(), 0.05, 1e-9);  // the grid goes on from the press's frame
}

// Presses faster than frames go out coalesce: one frame in flight, one pending,
// the pending one no sooner than the minimum gap after the last start.
TEST_F(EngineTest, ABurstOfPressesGivesOneMoreFrame) {
    settings.setBackgroundType(BackgroundType::off);
    settings.setEffectType(EffectType::ripple);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);

    // Hold the next frame on the keyboard's queue after its first row.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    auto holder = keyboard->onChange([&] {
        std::unique_lock lock(m);
        if (!held) {
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    });
    keyboard->clearReceived();
    finishSleep();  // the tick at kStart + 0.05
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::duration<double>(kTimeout), [&] { return held; }));
    }
    for (int i = 0; i < 200; ++i) {
        engine->keyPressed(i % 6, i % 22, std::nullopt);
    }
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();

    waitForSleeps(2);
    EXPECT_NEAR(lastSleep(), FrameSchedule::kMinGap, 1e-9);
    expectFramesOfSixRowsInOrder(1);
    finishSleep();
    waitForSleeps(3);
    expectFramesOfSixRowsInOrder(2);  // all 200 presses in one frame
    EXPECT_NE(keyboard->snapshot().leds[1][1], (emulator::Rgb{}));
    EXPECT_NEAR(lastSleep(), 0.05 - FrameSchedule::kMinGap, 1e-9);  // then the next tick, on its grid
}

struct WaitCase {
    const char* name;
    bool keyboardPresent;
    bool loseItAfterStart;
};

class StopWakes : public EngineTest, public ::testing::WithParamInterface<WaitCase> {};

// Stop ends the thread at once from any wait: no clock moves here.
TEST_P(StopWakes, TheThreadEndsWithoutItsWaitRunningOut) {
    const WaitCase& c = GetParam();
    if (!c.keyboardPresent) {
        keyboard->unplug();
    }
    engine->start();
    waitForSleeps(1);
    if (c.loseItAfterStart) {
        keyboard->unplug();
        finishSleep();
        waitForSleeps(2);
        ASSERT_EQ(lastSleep(), 5.0);
    }
    const int attempts = backend->openAttempts();
    engine->stop();
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    EXPECT_EQ(sleeper.sleeping(), 0);
    EXPECT_EQ(backend->openAttempts(), attempts);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWakes,
                         ::testing::Values(WaitCase{"FramePeriod", true, false},
                                           WaitCase{"SearchForKeyboard", false, false},
                                           WaitCase{"LostKeyboard", true, true}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// A short glitch restarts the keyboard's firmware in its own effect while our
// handle stays valid and the retries carry every row: the next frame must
// switch it back.
TEST_F(EngineTest, KeyboardIsSwitchedBackAfterAGlitchTheRetriesRodeThrough) {
    auto customModes = [&] { return received(Kind::customMode); };
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    EXPECT_EQ(customModes(), 1u);

    keyboard->glitch(2, emulator::TransferFailure::notResponding());
    finishSleep();
    waitForSleeps(2);
    expectFramesOfSixRowsInOrder(2);  // every row went through on a retry
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);

    const double t0 = clock.uptime() + lastSleep();
    finishSleep();
    waitForSleeps(3);
    EXPECT_EQ(customModes(), 2u);
    const auto received = keyboard->received();
    ASSERT_GE(received.size(), 7u);
    EXPECT_EQ(received[received.size() - 7].kind, Kind::customMode) << "the mode command goes before the frame";
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, t0));

    finishSleep();  // a clean frame: no further mode command
    waitForSleeps(4);
    EXPECT_EQ(customModes(), 2u);
    loop.runOnce(0);
    EXPECT_EQ(engine->statusMessage(), "Running");
}

// A frame held between the thread's last check of its run and its upload, while
// stop hands the keyboard back and a new run opens it again: nothing of the old
// run's frame may reach the keyboard after the spectrum command.
TEST_F(EngineTest, NoRowOfAStoppedRunAfterTheSpectrumCommand) {
    heldUpload.installOn(*engine);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    finishSleep();
    ASSERT_TRUE(heldUpload.waitUntilHeld());
    engine->stop();
    engine->start();  // the keyboard is open again, for the new run
    waitForSleeps(2);  // the new run's first frame is out
    heldUpload.release();
    ASSERT_TRUE(heldUpload.waitUntilDone());
    engine->stop();
    sleeper.releaseAll();
    ASSERT_TRUE(engine->waitForThreads(kTimeout));

    // Between the first run's spectrum command and the second's: the new run's
    // mode command and its one frame, nothing else.
    const auto received = keyboard->received();
    std::vector<Kind> between;
    int spectrums = 0;
    for (const auto& c : received) {
        if (c.kind == Kind::spectrum) {
            ++spectrums;
        } else if (spectrums == 1) {
            between.push_back(c.kind);
        }
    }
    EXPECT_EQ(spectrums, 2);
    const std::vector<Kind> expected = {Kind::customMode, Kind::row, Kind::row, Kind::row,
                                        Kind::row,        Kind::row, Kind::row};
    EXPECT_EQ(between, expected);
}

// While another session has the seat the keyboard is handed back and nothing
// is drawn; once the seat is ours again the keyboard is opened and switched to
// custom frames as after a replug. The state stays running throughout.
TEST_F(EngineTest, AYieldedKeyboardIsHandedBackAndTakenBackAsAfterAReplug) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    keyboard->clearReceived();

    engine->setYielded(true);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
    EXPECT_EQ(device.state(), RazerDevice::ConnectionState::disconnected);
    ASSERT_TRUE(waitForStatus(State::running, EffectEngine::kYieldedMessage));
    const int attempts = backend->openAttempts();
    for (size_t n = 2; n <= 4; ++n) {  // the thread waits, however long, and opens nothing
        waitForSleeps(n);
        finishSleep();
    }
    EXPECT_EQ(backend->openAttempts(), attempts);

    // Given back while the thread waits (not while it is between two waits,
    // when it would take the keyboard back without a wake and then wait for
    // the next frame on the test's clock).
    waitForSleeps(5);
    engine->setYielded(false);
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(6);
    const auto received = keyboard->received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].kind, Kind::spectrum);
    EXPECT_EQ(received[1].kind, Kind::customMode) << "nothing drawn while yielded";
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);

    // A run started while yielded opens nothing until the keyboard is given back.
    engine->stop();
    engine->setYielded(true);
    const int before = backend->openAttempts();
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, EffectEngine::kYieldedMessage));
    EXPECT_EQ(backend->openAttempts(), before);
    engine->setYielded(false);
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);
}

// A frame being sent when the keyboard is handed back loses its remaining rows:
// none follows the spectrum command.
TEST_F(EngineTest, NoRowAfterTheHandBacksSpectrumCommand) {
    heldUpload.installOn(*engine);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    finishSleep();
    ASSERT_TRUE(heldUpload.waitUntilHeld());
    keyboard->clearReceived();
    engine->setYielded(true);
    heldUpload.release();
    waitForSleeps(2);  // the thread waits for the keyboard to be given back
    const auto received = keyboard->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, Kind::spectrum);
}

TEST_F(EngineTest, NoStartAfterShutDown) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    engine->shutDown();
    ASSERT_TRUE(waitForStatus(State::stopped, "Idle"));
    const int attempts = backend->openAttempts();
    engine->start();
    loop.runOnce(0);
    EXPECT_EQ(engine->state(), State::stopped);
    EXPECT_EQ(backend->openAttempts(), attempts);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
}

// A keyboard that stops answering in the middle of a frame holds the render
// thread and the keyboard's own thread, never the caller of stop or start: each
// gives up at its deadline and says so. The commands follow, in order, once the
// keyboard answers again: the keyboard ends in its spectrum effect.
TEST_F(EngineTest, AKeyboardThatStopsAnsweringHoldsNeitherStopNorStart) {
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    keyboard->hang(true);
    finishSleep();  // the next frame's first row never ends
    ASSERT_TRUE(loop.runUntil([&] { return keyboard->hungTransfers() == 1; }, kTimeout));

    EXPECT_FALSE(engine->stop()) << "the hand-back cannot have happened";
    ASSERT_TRUE(waitForStatus(State::stopped, "Idle"));
    EXPECT_FALSE(engine->waitForThreads(0.0));
    engine->start();  // queued behind the hand-back, which still waits
    ASSERT_TRUE(waitForStatus(State::waitingForDevice, "Keyboard not found. Searching..."));
    EXPECT_FALSE(engine->stop());

    keyboard->hang(false);
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    const auto commands = keyboard->received();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().kind, Kind::spectrum) << "the last word is the hand-back";
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
    EXPECT_EQ(device.state(), RazerDevice::ConnectionState::disconnected);
}

} // namespace
} // namespace lumenkey

namespace lumenkey {
namespace {

// The background that follows the music, over a capture the test plays: the
// keyboard shows its bars, the status says when no sound server can be heard,
// and the capture runs only while the background is selected and frames go out.
TEST_F(EngineTest, TheMusicsBarsAreDrawnAndItsCaptureRunsOnlyWhileSelected) {
    auto capture = std::make_shared<testing::FakeAudioCapture>();
    engine->listenToMusic(capture);
    AudioCapture::Levels loud;
    loud.bands.fill(kSilenceDb);
    loud.bands[3] = 0;  // column 4, all six rows
    loud.time = kStart;
    capture->setLevels(loud);
    settings.setBackgroundType(BackgroundType::audioSpectrum);
    engine->start();
    ASSERT_TRUE(waitForStatus(State::running, "Running"));
    waitForSleeps(1);
    EXPECT_TRUE(capture->wanted());
    BarHeights bars{};
    bars[3] = 6;
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, kStart, {}, bars));
    EXPECT_NE(keyboard->snapshot().leds[0][4], (emulator::Rgb{0, 0, 0}));
    EXPECT_EQ(keyboard->snapshot().leds[5][5], (emulator::Rgb{0, 0, 0}));

    // The server goes: no levels, the status says so, the bar falls.
    capture->setLevels(std::nullopt);
    capture->setState(AudioCapture::State::noServer);
    finishSleep();
    waitForSleeps(2);
    ASSERT_TRUE(waitForStatus(State::running, EffectEngine::kNoSoundServerMessage));
    bars[3] = 5;  // 12 rows/s for 50 ms: 5.4 rows
    expectKeyboardShows(composeFrame(LightingSettings::read(settings), {}, kStart + 0.05, {}, bars));

    capture->setState(AudioCapture::State::capturing);
    finishSleep();
    waitForSleeps(3);
    ASSERT_TRUE(waitForStatus(State::running, "Running"));

    settings.setBackgroundType(BackgroundType::gradient);
    finishSleep();
    waitForSleeps(4);
    EXPECT_FALSE(capture->wanted());
    settings.setBackgroundType(BackgroundType::audioSpectrum);
    finishSleep();
    waitForSleeps(5);
    EXPECT_TRUE(capture->wanted());

    engine->stop();
    sleeper.releaseAll();
    EXPECT_TRUE(engine->waitForThreads(kTimeout));
    EXPECT_FALSE(capture->wanted());
}

} // namespace
} // namespace lumenkey
