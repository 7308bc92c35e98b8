// Auto-repeat of held keys for the X11 source, driven by a settable clock.

#include "lowlevel/linux/KeyRepeater.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <vector>

using lumenkey::PollEventLoop;
using lumenkey::linux_input::KeyRepeater;
using lumenkey::linux_input::RepeatControls;
using lumenkey::testing::ManualClock;

namespace {

constexpr uint32_t kQ = 24;      // X key codes
constexpr uint32_t kW = 25;
constexpr uint32_t kShift = 50;  // does not repeat

class KeyRepeaterTest : public ::testing::Test {
protected:
    KeyRepeaterTest() {
        RepeatControls controls;
        controls.enabled = true;
        controls.delay = 0.5;
        controls.interval = 0.1;
        for (uint32_t key : {kQ, kW}) {
            controls.perKey[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
        }
        controls_ = controls;
        repeater_.setControls(controls_);
    }

    // Moves the clock in steps of `step` for `seconds`, running what is due.
    void pass(double seconds, double step = 0.005) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            clock_.advance(step);
            loop_.runOnce(0);
        }
    }

    ManualClock clock_;
    PollEventLoop loop_{clock_};
    std::vector<uint32_t> repeats_;
    KeyRepeater repeater_{loop_, [this](uint32_t key) { repeats_.push_back(key); }};
    RepeatControls controls_;
};

} // namespace

TEST_F(KeyRepeaterTest, HeldKeyRepeatsAfterTheDelayAtTheIntervalUntilReleased) {
    repeater_.pressed(kQ);
    pass(0.49);
    EXPECT_TRUE(repeats_.empty());
    pass(0.02);
    EXPECT_EQ(repeats_, std::vector<uint32_t>{kQ});
    pass(0.33);
    EXPECT_EQ(repeats_.size(), 4u);
    repeater_.released(kQ);
    pass(1.0);
    EXPECT_EQ(repeats_.size(), 4u);
    EXPECT_EQ(repeater_.repeatingKey(), std::nullopt);
}

TEST_F(KeyRepeaterTest, TheLastRepeatingKeyPressedRepeats) {
    repeater_.pressed(kQ);
    pass(0.7);  // Q repeats
    repeater_.pressed(kShift);  // a modifier leaves Q repeating
    EXPECT_EQ(repeater_.repeatingKey(), kQ);
    repeater_.pressed(kW);  // W takes over, after a delay of its own
    const size_t qRepeats = repeats_.size();
    pass(0.45);
    EXPECT_EQ(repeats_.size(), qRepeats);
    pass(0.1);
    EXPECT_EQ(repeats_.back(), kW);
    // Releasing the key that no longer repeats changes nothing; Q does not resume
    // when W is released.
    repeater_.released(kQ);
    EXPECT_EQ(repeater_.repeatingKey(), kW);
    repeater_.released(kW);
    const size_t total = repeats_.size();
    pass(1.0);
    EXPECT_EQ(repeats_.size(), total);
}

TEST_F(KeyRepeaterTest, NoRepeatsWhenTheServerTurnsThemOffOrTheSourceStops) {
    struct Case {
        const char* what;
        void (*act)(KeyRepeater&, RepeatControls&);
    };
    const Case cases[] = {
        {"xset r off", [](KeyRepeater& r, RepeatControls& c) { c.enabled = false; r.setControls(c); }},
        {"the key set not to repeat",
         [](KeyRepeater& r, RepeatControls& c) {
             c.perKey[kQ / 8] = 0;
             r.setControls(c);
         }},
        {"the source stops", [](KeyRepeater& r, RepeatControls&) { r.stop(); }},
    };
    for (const auto& c : cases) {
        repeats_.clear();
        RepeatControls controls = controls_;
        repeater_.setControls(controls);
        repeater_.pressed(kQ);
        pass(0.55);
        ASSERT_EQ(repeats_.size(), 1u) << c.what;
        c.act(repeater_, controls);
        pass(1.0);
        EXPECT_EQ(repeats_.size(), 1u) << c.what;
        repeater_.pressed(kQ);  // held again: still nothing unless the controls allow it
        pass(1.0);
        EXPECT_EQ(repeats_.size() > 1u, controls.repeats(kQ)) << c.what;
        repeater_.stop();
    }
}

// A main loop that was busy for a while gives one late repeat, not a burst.
TEST_F(KeyRepeaterTest, LateTimerGivesOneRepeatNotABurst) {
    repeater_.pressed(kQ);
    clock_.advance(2.0);
    loop_.runOnce(0);
    EXPECT_EQ(repeats_.size(), 1u);
    pass(0.12);
    EXPECT_EQ(repeats_.size(), 2u);
}

// Typing leaves nothing to wake the main loop after the keys are up.
TEST_F(KeyRepeaterTest, NoTimerLeftOnceTheRepeatEnds) {
    struct Case {
        const char* what;
        double heldFor;
    };
    for (const Case& c : {Case{"released before the delay", 0.1}, Case{"released while repeating", 0.8}}) {
        repeater_.pressed(kQ);
        pass(c.heldFor);
        repeater_.released(kQ);
        EXPECT_EQ(loop_.pendingDelayed(), 0u) << c.what;
    }
    repeater_.pressed(kQ);
    repeater_.pressed(kW);  // W's delay replaces Q's
    EXPECT_EQ(loop_.pendingDelayed(), 1u);
    repeater_.stop();
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

TEST_F(KeyRepeaterTest, TimersOutliveTheRepeaterHarmlessly) {
    {
        KeyRepeater shortLived(loop_, [this](uint32_t key) { repeats_.push_back(key); });
        shortLived.setControls(controls_);
        shortLived.pressed(kQ);
    }
    pass(1.0);
    EXPECT_TRUE(repeats_.empty());
}
