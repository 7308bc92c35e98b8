// The keyboard's own thread: jobs run there one at a time in order, a caller
// waits for one with a deadline, and one that hangs holds nobody but the thread.
#include "platform/JobThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenkey {
namespace {

constexpr double kTimeout = 10.0;

// A job that blocks until the test lets it go.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        open_.wait(lock, [&] { return opened_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool opened_ = false;
};

TEST(JobThreadTest, JobsRunInOrderOnTheThreadAndAHungOneHoldsNoCaller) {
    Gate gate;
    std::mutex mutex;
    std::vector<int> ran;
    std::thread::id caller = std::this_thread::get_id();
    bool onCaller = false;
    {
        JobThread jobs("test.jobs");
        const auto hung = jobs.submit([&] { gate.pass(); });
        const auto first = jobs.submit([&] {
            std::lock_guard lock(mutex);
            ran.push_back(1);
            onCaller = onCaller || std::this_thread::get_id() == caller;
        });
        const auto second = jobs.submit([&] {
            std::lock_guard lock(mutex);
            ran.push_back(2);
        });
        EXPECT_FALSE(hung->waitFor(0.05)) << "the caller's wait ends at its deadline";
        EXPECT_FALSE(second->done());
        gate.open();
        EXPECT_TRUE(second->waitFor(kTimeout));
        EXPECT_TRUE(first->done()) << "jobs run in order";
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(onCaller);
}

TEST(JobThreadTest, AJobHandedInFromAJobRunsAtOnce) {
    JobThread jobs("test.jobs");
    bool inner = false;
    bool doneAtOnce = false;
    const auto outer = jobs.submit([&] {
        EXPECT_TRUE(jobs.isCurrent());
        doneAtOnce = jobs.submit([&] { inner = true; })->done();
    });
    ASSERT_TRUE(outer->waitFor(kTimeout));
    EXPECT_TRUE(inner);
    EXPECT_TRUE(doneAtOnce) << "waiting for it would never end";
    EXPECT_FALSE(jobs.isCurrent());
}

TEST(JobThreadTest, WhatIsQueuedRunsBeforeTheThreadEnds) {
    int runs = 0;
    {
        JobThread jobs("test.jobs");
        for (int i = 0; i < 100; ++i) {
            jobs.submit([&] { ++runs; });
        }
    }
    EXPECT_EQ(runs, 100);
}

} // namespace
} // namespace lumenkey
