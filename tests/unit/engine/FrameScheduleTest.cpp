// The render thread's schedule, stepped through explicit times: where a press
// starts its frame, which ticks it replaces, and the limits that hold over any
// run of presses.

#include "app/engine/FrameSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace lumenkey {
namespace {

constexpr double kEps = 1e-9;

struct PressCase {
    const char* name;
    double pressAt;        // after a tick's frame started at 0 (next tick due at 0.05)
    double frameAt;        // when the frame that shows it starts
    bool replacesTick;     // the grid moves on from that frame
    double nextTickAt;     // the tick after that frame
};

class PressAfterATick : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressAfterATick, StartsItsFrameAndMovesTheGridAsTheRulesSay) {
    const PressCase& c = GetParam();
    FrameSchedule schedule(0.0);
    ASSERT_TRUE(schedule.next(0.0, false).start);
    schedule.started(0.0, true);

    FrameSchedule::Decision decision = schedule.next(c.pressAt, true);
    double at = c.pressAt;
    if (!decision.start) {
        at = decision.waitUntil;
        decision = schedule.next(at, true);
        ASSERT_TRUE(decision.start) << "looked again at " << at;
    }
    EXPECT_NEAR(at, c.frameAt, kEps);
    EXPECT_EQ(decision.tick, c.replacesTick);
    schedule.started(at, decision.tick);
    const FrameSchedule::Decision idle = schedule.next(at + 0.001, false);
    EXPECT_FALSE(idle.start);
    EXPECT_NEAR(idle.waitUntil, c.nextTickAt, kEps);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PressAfterATick,
    ::testing::Values(
        PressCase{"EarlyInThePeriodAFrameOfItsOwnAndTheGridStays", 0.020, 0.020, false, 0.050},
        PressCase{"HalfAPeriodBeforeTheTickTakesItsPlace", 0.025, 0.025, true, 0.075},
        PressCase{"LateInThePeriodTakesTheTicksPlace", 0.035, 0.035, true, 0.085},
        PressCase{"JustBeforeTheTickTheTickShowsIt", 0.045, 0.050, true, 0.100},
        PressCase{"WhileTheFrameIsOnTheWireWaitsTheMinimumGap", 0.002, FrameSchedule::kMinGap, false, 0.050}),
    [](const auto& info) { return std::string(info.param.name); });

// A press frame that took a tick's place starts a grid that later ticks keep.
TEST(FrameSchedule, TicksKeepTheGridAPressFrameStarted) {
    FrameSchedule schedule(0.0);
    schedule.started(0.0, true);
    ASSERT_TRUE(schedule.next(0.030, true).tick);
    schedule.started(0.030, true);
    for (double due = 0.080; due < 0.5; due += FrameSchedule::kPeriod) {
        EXPECT_NEAR(schedule.next(due - 0.01, false).waitUntil, due, kEps);
        const FrameSchedule::Decision d = schedule.next(due + 0.002, false);  // a little late
        ASSERT_TRUE(d.start && d.tick);
        schedule.started(due + 0.002, true);
    }
}

struct Simulated {
    std::vector<double> starts;
    double longestWait = 0;  // from a press to the start of the frame that shows it
};

// The render thread over a list of press times: each frame holds the thread
// for `transfer` seconds (presses meanwhile only set the pending flag), and
// every press wakes a sleeping thread, as the engine's wake signal does.
Simulated simulate(const std::vector<double>& presses, double until, double transfer) {
    Simulated out;
    FrameSchedule schedule(0.0);
    size_t next = 0;
    std::vector<double> waiting;
    double now = 0;
    while (now < until) {
        while (next < presses.size() && presses[next] <= now) {
            waiting.push_back(presses[next++]);
        }
        const FrameSchedule::Decision d = schedule.next(now, !waiting.empty());
        if (d.start) {
            schedule.started(now, d.tick);
            out.starts.push_back(now);
            for (const double p : waiting) {
                out.longestWait = std::max(out.longestWait, now - p);
            }
            waiting.clear();
            now += transfer;
            continue;
        }
        const double wake = next < presses.size() ? presses[next] : std::numeric_limits<double>::infinity();
        now = std::max(now, std::min(d.waitUntil, wake));
    }
    return out;
}

// A press that pressesWaitAfter() says waits changes nothing of what the
// render thread does (it need not be woken); any earlier one changes it.
TEST(FrameSchedule, APressAfterTheQuietTimeIsDecidedAsNoPress) {
    struct Case {
        const char* name;
        double lastFrameAt;  // a press frame after the tick at 0, or none (-1)
    };
    for (const Case& c : {Case{"after a tick", -1}, Case{"early in the period", 0.010},
                          Case{"just before the quiet time", 0.033}, Case{"within a gap of the tick", 0.045}}) {
        FrameSchedule schedule(0.0);
        schedule.started(0.0, true);
        if (c.lastFrameAt >= 0) {
            schedule.started(c.lastFrameAt, false);
        }
        const double from = std::max(c.lastFrameAt, 0.0);
        const double quietAfter = schedule.pressesWaitAfter();
        for (double t = from + 0.0003; t < 0.05; t += 0.0007) {  // never on a boundary
            const FrameSchedule::Decision none = schedule.next(t, false);
            const FrameSchedule::Decision pressed = schedule.next(t, true);
            const bool same = pressed.start == none.start && pressed.waitUntil == none.waitUntil;
            EXPECT_EQ(same, t > quietAfter) << c.name << ", a press at " << t;
        }
    }
}

struct TypingCase {
    const char* name;
    double pressesPerSecond;
    bool randomMoments;
};

class Typing : public ::testing::TestWithParam<TypingCase> {};

// However keys come: the animation never goes a period without a frame, no two
// frames start closer than the minimum gap (more than a frame's transfer
// time), and every press is in a frame that starts within that gap.
TEST_P(Typing, KeepsTheLimits) {
    const TypingCase& c = GetParam();
    std::mt19937 random(35);
    std::uniform_real_distribution<double> within(0.0, 1.0 / c.pressesPerSecond);
    std::vector<double> presses;
    for (double slot = 0.001; slot < 20.0; slot += 1.0 / c.pressesPerSecond) {
        presses.push_back(slot + (c.randomMoments ? within(random) : 0.0));
    }
    constexpr double kTransfer = 0.004;
    static_assert(kTransfer < FrameSchedule::kMinGap);
    const Simulated run = simulate(presses, 20.0, kTransfer);

    ASSERT_GE(run.starts.size(), 400u);
    for (size_t i = 1; i < run.starts.size(); ++i) {
        const double gap = run.starts[i] - run.starts[i - 1];
        ASSERT_LE(gap, FrameSchedule::kPeriod + kEps) << "frame " << i;
        ASSERT_GE(gap, FrameSchedule::kMinGap - kEps) << "frame " << i;
    }
    EXPECT_LE(run.longestWait, FrameSchedule::kMinGap + kEps);
}

INSTANTIATE_TEST_SUITE_P(Rates, Typing,
                         ::testing::Values(TypingCase{"TenKeysASecondAtRandomMoments", 10, true},
                                           TypingCase{"FortyKeysASecondAtRandomMoments", 40, true},
                                           TypingCase{"AKeyMash", 1000, false},
                                           TypingCase{"KeysInStepWithTheTicks", 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumenkey
