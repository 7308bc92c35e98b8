/*
 * Checks that work handed to a QtMainQueue runs on the thread that turns the Qt event loop, in
 * order, and that it ends with its handle or with the queue. Callbacks are posted from a worker
 * thread or the main one and leave their mark in local variables, which the test reads after
 * turning the loop with QTest::qWaitFor.
 */
#include "AppTestSupport.h"

#include "app/gui/QtMainQueue.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumenkey {
namespace {

class QtMainQueueTest : public ::testing::Test {
protected:
    QtMainQueueTest() { apptest::qtApp(); }
    QtMainQueue queue_;
};

TEST_F(QtMainQueueTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
    std::vector<int> ran;
    std::atomic<bool> offMain{false};
    const QThread* mainThread = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            queue_.post([&, i] {
                if (QThread::currentThread() != mainThread) {
                    offMain = true;
                }
                ran.push_back(i);
            });
        }
    });
    // The main thread blocks here and turns no events, so the hundred items run during the wait
    // below. With everything on one thread, `ran` needs no lock.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 100; }, 10000));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[static_cast<size_t>(i)], i);
    }
}

TEST_F(QtMainQueueTest, DelayedWorkRunsLaterInDueOrder) {
    std::vector<std::string> ran;
    std::thread worker([&] {
        // The longer delay is posted first, so "soon" before "late" can come from the due times
        // but not from the order of the calls.
        queue_.postAfter(0.06, [&] { ran.push_back("late"); });
        queue_.postAfter(0.01, [&] { ran.push_back("soon"); });
    });
    worker.join();
    queue_.post([&] { ran.push_back("now"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 3; }, 10000));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "soon", "late"}));
}

TEST_F(QtMainQueueTest, TimersAndWatchesStopWithTheirHandles) {
    int ticks = 0;
    auto timer = queue_.scheduleRepeating(0.005, [&] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
    timer.reset();
    // Read after the handle is gone: the 30 ms that follow are six periods of 5 ms, enough for a
    // timer still alive to push the count past this.
    const int after = ticks;
    QTest::qWait(30);
    EXPECT_EQ(ticks, after);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reads = 0;
    auto watch = queue_.watchReadable(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) {
            ++reads;
        }
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 1; }, 10000));
    // The watch ends before its descriptor is closed, so the queue is not left watching a closed
    // number.
    watch.reset();
    close(fds[0]);
    close(fds[1]);
}

// As the key repeater does: the first tick ends its own timer and starts the
// next one, which then ticks on its own.
TEST_F(QtMainQueueTest, TickMayEndItsOwnTimerAndStartAnother) {
    int firstTicks = 0;
    int nextTicks = 0;
    std::unique_ptr<Cancellable> timer;
    timer = queue_.scheduleRepeating(0.005, [&] {
        ++firstTicks;
        // The assignment destroys the handle of the timer whose tick is running, so nothing may
        // follow it in this callback. `nextTicks` belongs to the test and outlives both timers'
        // callbacks.
        timer = queue_.scheduleRepeating(0.005, [&] { ++nextTicks; });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return nextTicks >= 3; }, 10000));
    EXPECT_EQ(firstTicks, 1);
    timer.reset();
}

TEST(QtMainQueueLifetime, WorkPostedAfterTheQueueIsGoneIsDropped) {
    apptest::qtApp();
    bool ran = false;
    {
        QtMainQueue queue;
        // No events are turned inside this block, so both items are still pending when the queue
        // is destroyed.
        queue.post([&] { ran = true; });
        queue.postAfter(0, [&] { ran = true; });
    }
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace lumenkey
