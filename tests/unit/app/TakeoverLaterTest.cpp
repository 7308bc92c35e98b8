// The takeover as the program runs it, on a main queue that keeps running: a
// poll loop on a clock the test moves, and copies that are test doubles.
#include "app/bus/InstanceTakeover.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumenkey {
namespace {

// A copy that leaves when asked, or not at all (then only force() ends it).
class FakeCopy final : public OtherInstance {
public:
    FakeCopy(pid_t pid, bool leavesWhenAsked, int& forcedCount)
        : pid_(pid), leavesWhenAsked_(leavesWhenAsked), forcedCount_(forcedCount) {}
    pid_t pid() const override { return pid_; }
    void askToQuit() override { gone_ = leavesWhenAsked_; }
    bool gone() const override { return gone_; }
    void force() override {
        ++forcedCount_;
        gone_ = true;
    }

private:
    pid_t pid_;
    bool leavesWhenAsked_;
    int& forcedCount_;
    bool gone_ = false;
};

class TakeoverLaterTest : public ::testing::Test {
protected:
    // Starts the takeover, then moves the clock in steps of `step` seconds,
    // running what is due, until it is done or `limit` seconds have passed.
    void run(std::vector<std::unique_ptr<OtherInstance>> others, double step = 0.05, double limit = 10.0) {
        takeOverLater(std::move(others), clock_, loop_, logger_, [this](std::vector<pid_t> forced) {
            forced_ = std::move(forced);
            doneAt_ = clock_.uptime();
        });
        while (!forced_ && clock_.uptime() < start_ + limit) {
            ++turns_;
            loop_.runOnce(0);
            if (!forced_) {
                clock_.advance(step);
            }
        }
    }

    std::vector<std::unique_ptr<OtherInstance>> copies(std::initializer_list<std::pair<pid_t, bool>> list) {
        std::vector<std::unique_ptr<OtherInstance>> others;
        for (const auto& [pid, leaves] : list) {
            others.push_back(std::make_unique<FakeCopy>(pid, leaves, forcedCount_));
        }
        return others;
    }

    testing::ManualClock clock_;
    const double start_ = clock_.uptime();
    PollEventLoop loop_{clock_};
    CapturingLogger logger_;
    int forcedCount_ = 0;
    int turns_ = 0;
    std::optional<std::vector<pid_t>> forced_;
    double doneAt_ = 0;
};

TEST_F(TakeoverLaterTest, WithNoOtherCopyItIsDoneAtOnceWithoutALine) {
    run({});
    ASSERT_TRUE(forced_);
    EXPECT_TRUE(forced_->empty());
    EXPECT_EQ(turns_, 0) << "done before the loop turned";
    EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(TakeoverLaterTest, CopiesThatLeaveAreNotForcedAndTheStartWaitsOnlyForThePause) {
    run(copies({{41, true}, {42, true}}));
    ASSERT_TRUE(forced_);
    EXPECT_TRUE(forced_->empty());
    EXPECT_EQ(forcedCount_, 0);
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: 2 other instance(s) running; taking over"});
    EXPECT_NEAR(doneAt_ - start_, InstanceTakeover::kSettlePause, 0.051);
}

TEST_F(TakeoverLaterTest, ACopyThatStaysIsForcedAfterTwoSecondsWithOneLineWhileTheLoopRuns) {
    bool loopRan = false;
    loop_.postAfter(1.0, [&] { loopRan = true; });
    run(copies({{41, true}, {42, false}}));
    ASSERT_TRUE(forced_);
    EXPECT_EQ(*forced_, std::vector<pid_t>{42});
    EXPECT_EQ(forcedCount_, 1);
    EXPECT_EQ(logger_.lines(), (std::vector<std::string>{"Lumenkey: 2 other instance(s) running; taking over",
                                                          "Lumenkey: pid 42 ignored quit; forcing"}));
    EXPECT_NEAR(doneAt_ - start_, InstanceTakeover::kQuitTimeout + InstanceTakeover::kSettlePause,
                InstanceTakeover::kLoopSlice + 0.051);
    EXPECT_TRUE(loopRan) << "other work ran during the wait";
}

} // namespace
} // namespace lumenkey
