#include "platform/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using lumenkey::WakeSignal;

TEST(WakeSignal, StaysRaisedUntilTakenAndEndsAWaitAtOnce) {
    WakeSignal wake;
    EXPECT_FALSE(wake.raised());
    EXPECT_FALSE(wake.take());
    EXPECT_FALSE(wake.waitFor(0));
    EXPECT_FALSE(wake.waitFor(0.001));  // runs out, not raised

    wake.raise();
    EXPECT_TRUE(wake.raised());
    // Raised before the wait: a day's wait returns at once, and lowers it.
    EXPECT_TRUE(wake.waitFor(86400.0 * 365));
    EXPECT_FALSE(wake.raised());
    wake.raise();
    EXPECT_TRUE(wake.take());
    EXPECT_FALSE(wake.take());
}

// A raise from another thread wakes a sleeper in its long wait, however the two
// meet: the raise may come before, during or after the sleeper's last check.
TEST(WakeSignal, ARaiseFromAnotherThreadEndsALongWait) {
    for (int round = 0; round < 200; ++round) {
        WakeSignal wake;
        std::atomic<bool> woken{false};
        std::thread sleeper([&] { woken = wake.waitFor(60.0); });
        wake.raise();
        sleeper.join();
        EXPECT_TRUE(woken.load()) << "round " << round;
        EXPECT_FALSE(wake.raised());
    }
}

TEST(WakeSignal, CallsItsListenerAfterEveryRaise) {
    WakeSignal wake;
    int calls = 0;
    wake.setListener([&] {
        EXPECT_TRUE(wake.raised());
        ++calls;
    });
    wake.raise();
    wake.raise();
    wake.setListener({});
    wake.raise();
    EXPECT_EQ(calls, 2);
}
