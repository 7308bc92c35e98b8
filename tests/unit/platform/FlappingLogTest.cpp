// The log of a state that flaps, on a poll loop whose clock the test moves: one
// line a second at most, then how many changes went unlogged, and the log
// always ends with the state as it is.
#include "platform/FlappingLog.h"
#include "platform/PollEventLoop.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

using testing::ManualClock;
using Lines = std::vector<std::string>;

const std::string kAway = "Lumenkey: away";
const std::string kBack = "Lumenkey: back";

class FlappingLogTest : public ::testing::Test {
protected:
    // Moves the clock by `seconds` and runs what is due by then.
    void after(double seconds) {
        clock_.advance(seconds);
        loop_.runOnce(0);
    }

    ManualClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger logger_;
    std::unique_ptr<FlappingLog> log_ = std::make_unique<FlappingLog>(logger_, clock_, loop_, "the away state");
};

TEST_F(FlappingLogTest, ChangesASecondApartAreEachLoggedAtOnce) {
    log_->log(kAway);
    EXPECT_EQ(logger_.lines(), Lines{kAway});
    after(1.0);
    log_->log(kBack);
    after(2.5);
    log_->log(kAway);
    EXPECT_EQ(logger_.lines(), (Lines{kAway, kBack, kAway}));
    EXPECT_EQ(loop_.pendingDelayed(), 0u) << "nothing held, nothing waits";
}

TEST_F(FlappingLogTest, AFloodCostsTwoLinesASecondAndEndsWithTheStateAsItIs) {
    log_->log(kAway);
    // 4,999 changes within the first second, ending back ...
    for (int i = 0; i < 4'999; ++i) {
        log_->log(i % 2 == 0 ? kBack : kAway);
    }
    after(1.0);
    // ... and 5,000 within the next, ending back again.
    for (int i = 0; i < 5'000; ++i) {
        log_->log(i % 2 == 0 ? kAway : kBack);
    }
    after(1.0);
    EXPECT_EQ(logger_.lines(),
              (Lines{kAway, "Lumenkey: 4998 more changes of the away state in the last second, not logged", kBack,
                     "Lumenkey: 5000 more changes of the away state in the last second, not logged"}));
}

TEST_F(FlappingLogTest, AStateThatFlapsBackWithinTheSecondOnlyCountsTheChanges) {
    log_->log(kAway);
    log_->log(kBack);
    log_->log(kAway);
    after(0.4);
    EXPECT_EQ(logger_.lines(), Lines{kAway}) << "held until the second is over";
    after(0.6);
    EXPECT_EQ(logger_.lines(),
              (Lines{kAway, "Lumenkey: 2 more changes of the away state in the last second, not logged"}));
    // The next second starts quiet: a change then is logged at once.
    after(1.0);
    log_->log(kBack);
    EXPECT_EQ(logger_.lines().back(), kBack);
}

TEST_F(FlappingLogTest, OneHeldChangeIsLoggedAsItIsWithoutACount) {
    log_->log(kAway);
    after(0.5);
    log_->log(kBack);
    after(0.5);
    EXPECT_EQ(logger_.lines(), (Lines{kAway, kBack}));
}

// A try that fails like the one before is a change of its own: a second later
// it is logged again, not counted.
TEST_F(FlappingLogTest, TheSameStateASecondLaterIsLoggedAgain) {
    log_->log(kAway);
    after(1.0);
    log_->log(kAway);
    EXPECT_EQ(logger_.lines(), (Lines{kAway, kAway}));
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

// A state said in several lines is logged whole, held whole and compared whole.
TEST_F(FlappingLogTest, AStateOfSeveralLinesIsLoggedAndHeldTogether) {
    const Lines trying{"Lumenkey: trying", "Lumenkey: it failed", "Lumenkey: what that means"};
    const Lines started{"Lumenkey: trying", "Lumenkey: it started"};
    log_->log(trying);
    EXPECT_EQ(logger_.lines(), trying);
    log_->log(started);
    log_->log(Lines(trying));
    log_->log(started);
    EXPECT_EQ(logger_.lines(), trying) << "held until the second is over";
    after(1.0);
    Lines expected = trying;
    expected.push_back("Lumenkey: 2 more changes of the away state in the last second, not logged");
    expected.insert(expected.end(), started.begin(), started.end());
    EXPECT_EQ(logger_.lines(), expected);
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}

TEST_F(FlappingLogTest, WhatIsHeldWhenTheLogGoesIsNeverLogged) {
    log_->log(kAway);
    log_->log(kBack);
    log_.reset();
    after(2.0);
    EXPECT_EQ(logger_.lines(), Lines{kAway});
}

} // namespace
} // namespace lumenkey
