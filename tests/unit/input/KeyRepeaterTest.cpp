// Auto-repeat of held keys for the X11 source, driven by a settable clock.

#include "lowlevel/linux/KeyRepeater.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <set>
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

    // The keys as the X11 source reports them: every press, a release only
    // while the repeater hears releases, and the answer to its question on the
    // next turn of the loop (unless a test answers itself).
    void press(uint32_t key) {
        down_.insert(key);
        repeater_.pressed(key);
    }
    void release(uint32_t key) {
        down_.erase(key);
        if (hearsReleases_) {
            repeater_.released(key);
        }
    }

    ManualClock clock_;
    PollEventLoop loop_{clock_};
    std::vector<uint32_t> repeats_;
    std::set<uint32_t> down_;
    std::vector<uint32_t> asked_;
    bool hearsReleases_ = false;
    bool answers_ = true;
    KeyRepeater repeater_{loop_, [this](uint32_t key) { repeats_.push_back(key); },
                          [this](uint32_t key) {
                              asked_.push_back(key);
                              hearsReleases_ = true;
                              if (answers_) {
                                  loop_.post([this, key] { repeater_.answerHeld(key, down_.count(key) != 0); });
                              }
                          },
                          [this] { hearsReleases_ = false; }};
    RepeatControls controls_;
};

} // namespace

TEST_F(KeyRepeaterTest, HeldKeyRepeatsAfterTheDelayAtTheIntervalUntilReleased) {
    press(kQ);
    pass(0.49);
    EXPECT_TRUE(repeats_.empty());
    EXPECT_FALSE(hearsReleases_) << "no release matters before the delay";
    pass(0.02);
    EXPECT_EQ(asked_, std::vector<uint32_t>{kQ});
    EXPECT_EQ(repeats_, std::vector<uint32_t>{kQ});
    EXPECT_TRUE(hearsReleases_);
    pass(0.33);
    EXPECT_EQ(repeats_.size(), 4u);
    release(kQ);
    EXPECT_FALSE(hearsReleases_);
    pass(1.0);
    EXPECT_EQ(repeats_.size(), 4u);
    EXPECT_EQ(repeater_.repeatingKey(), std::nullopt);
}

// A key typed and let go is asked about once its delay is over, and found up.
TEST_F(KeyRepeaterTest, TappedKeyGivesNoRepeat) {
    press(kQ);
    pass(0.1);
    release(kQ);  // unheard
    pass(1.0);
    EXPECT_EQ(asked_, std::vector<uint32_t>{kQ});
    EXPECT_TRUE(repeats_.empty());
    EXPECT_FALSE(hearsReleases_);
    EXPECT_EQ(repeater_.repeatingKey(), std::nullopt);
}

// Keys typed in a row, each before the last one's delay is over: only the
// last is asked about, a whole delay after its own press, and the same key
// typed again starts its delay again.
TEST_F(KeyRepeaterTest, EachKeyTypedStartsTheDelayAgain) {
    for (const uint32_t key : {kQ, kW, kW}) {
        press(key);
        pass(0.3);
        release(key);  // unheard
    }
    EXPECT_TRUE(asked_.empty());
    pass(0.15);
    EXPECT_TRUE(asked_.empty()) << "the last press was 0.45 s ago";
    pass(0.1);
    EXPECT_EQ(asked_, std::vector<uint32_t>{kW});
    EXPECT_TRUE(repeats_.empty());
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

// The key released after the question was asked and before its answer: the
// release ends the question, and the answer that follows changes nothing,
// whatever it says.
TEST_F(KeyRepeaterTest, AReleaseBeforeTheAnswerEndsTheRepeat) {
    answers_ = false;
    press(kQ);
    pass(0.55);
    ASSERT_EQ(asked_, std::vector<uint32_t>{kQ});
    EXPECT_TRUE(repeats_.empty()) << "no repeat before the answer";
    release(kQ);
    EXPECT_FALSE(hearsReleases_);
    repeater_.answerHeld(kQ, true);
    pass(1.0);
    EXPECT_TRUE(repeats_.empty());
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

TEST_F(KeyRepeaterTest, TheLastRepeatingKeyPressedRepeats) {
    press(kQ);
    pass(0.7);  // Q repeats
    press(kShift);  // a modifier leaves Q repeating
    EXPECT_EQ(repeater_.repeatingKey(), kQ);
    EXPECT_TRUE(hearsReleases_);
    press(kW);  // W takes over, after a delay of its own
    EXPECT_FALSE(hearsReleases_) << "Q's release matters no longer";
    const size_t qRepeats = repeats_.size();
    pass(0.45);
    EXPECT_EQ(repeats_.size(), qRepeats);
    pass(0.1);
    EXPECT_EQ(asked_, (std::vector<uint32_t>{kQ, kW}));
    EXPECT_EQ(repeats_.back(), kW);
    // Releasing the key that no longer repeats changes nothing; Q does not resume
    // when W is released.
    release(kQ);
    EXPECT_EQ(repeater_.repeatingKey(), kW);
    release(kW);
    const size_t total = repeats_.size();
    pass(1.0);
    EXPECT_EQ(repeats_.size(), total);
}

// W pressed while Q is asked about: Q's answer, when it comes, changes nothing.
TEST_F(KeyRepeaterTest, AnAnswerAboutAKeyNoLongerAskedAboutChangesNothing) {
    answers_ = false;
    press(kQ);
    pass(0.55);
    ASSERT_EQ(asked_, std::vector<uint32_t>{kQ});
    press(kW);
    repeater_.answerHeld(kQ, true);
    EXPECT_TRUE(repeats_.empty());
    EXPECT_EQ(repeater_.repeatingKey(), kW);
    pass(0.55);
    ASSERT_EQ(asked_, (std::vector<uint32_t>{kQ, kW}));
    repeater_.answerHeld(kW, true);
    EXPECT_EQ(repeats_, std::vector<uint32_t>{kW});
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
        press(kQ);
        pass(0.55);
        ASSERT_EQ(repeats_.size(), 1u) << c.what;
        c.act(repeater_, controls);
        EXPECT_FALSE(repeater_.hearsReleases()) << c.what;
        pass(1.0);
        EXPECT_EQ(repeats_.size(), 1u) << c.what;
        press(kQ);  // held again: still nothing unless the controls allow it
        pass(1.0);
        EXPECT_EQ(repeats_.size() > 1u, controls.repeats(kQ)) << c.what;
        repeater_.stop();
        hearsReleases_ = false;  // the source forgets with it
    }
}

// A main loop that was busy for a while gives one late repeat, not a burst.
TEST_F(KeyRepeaterTest, LateTimerGivesOneRepeatNotABurst) {
    press(kQ);
    clock_.advance(2.0);
    loop_.runOnce(0);  // the delay: asked
    loop_.runOnce(0);  // the answer
    EXPECT_EQ(repeats_.size(), 1u);
    pass(0.12);
    EXPECT_EQ(repeats_.size(), 2u);
}

// Typing leaves nothing to wake the main loop once the keys are up and their
// delays over.
TEST_F(KeyRepeaterTest, NoTimerLeftOnceTheRepeatEnds) {
    struct Case {
        const char* what;
        double heldFor;
    };
    for (const Case& c : {Case{"released before the delay", 0.1}, Case{"released while repeating", 0.8}}) {
        press(kQ);
        pass(c.heldFor);
        release(kQ);
        pass(0.5);
        EXPECT_EQ(loop_.pendingDelayed(), 0u) << c.what;
        EXPECT_FALSE(hearsReleases_) << c.what;
    }
    press(kQ);
    press(kW);  // W's delay replaces Q's
    EXPECT_EQ(loop_.pendingDelayed(), 1u);
    repeater_.stop();
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

TEST_F(KeyRepeaterTest, TimersOutliveTheRepeaterHarmlessly) {
    {
        KeyRepeater shortLived(loop_, [this](uint32_t key) { repeats_.push_back(key); },
                               [this](uint32_t key) { asked_.push_back(key); }, [] {});
        shortLived.setControls(controls_);
        shortLived.pressed(kQ);
    }
    pass(1.0);
    EXPECT_TRUE(repeats_.empty());
    EXPECT_TRUE(asked_.empty());
}
