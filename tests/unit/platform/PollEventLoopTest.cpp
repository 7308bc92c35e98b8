#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

using lumenkey::PollEventLoop;
using lumenkey::testing::ManualClock;

TEST(PollEventLoop, RunsPostedWorkInOrderAndDelayedWorkWhenDue) {
    ManualClock clock;
    PollEventLoop loop(clock);
    std::vector<std::string> ran;
    loop.postAfter(0.5, [&] { ran.push_back("late"); });
    loop.postAfter(0.2, [&] { ran.push_back("soon"); });
    loop.post([&] { ran.push_back("first"); });
    loop.post([&] { ran.push_back("second"); });

    loop.runOnce(0);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

    clock.advance(0.3);
    loop.runOnce(0);
    EXPECT_EQ(ran.back(), "soon");
    clock.advance(0.3);
    loop.runOnce(0);
    EXPECT_EQ(ran.back(), "late");
    EXPECT_EQ(loop.pendingDelayed(), 0u);
}

TEST(PollEventLoop, RepeatingTimerTicksUntilItsHandleIsGone) {
    ManualClock clock;
    PollEventLoop loop(clock);
    int ticks = 0;
    auto timer = loop.scheduleRepeating(2.0, [&] { ++ticks; });
    for (int i = 0; i < 3; ++i) {
        clock.advance(2.0);
        loop.runOnce(0);
    }
    EXPECT_EQ(ticks, 3);
    timer.reset();
    clock.advance(10.0);
    loop.runOnce(0);
    EXPECT_EQ(ticks, 3);
}

// A loop that was busy for several periods ticks once, then keeps to its grid.
TEST(PollEventLoop, ALateRepeatingTimerTicksOnceAndKeepsItsGrid) {
    ManualClock clock;
    PollEventLoop loop(clock);
    int ticks = 0;
    auto timer = loop.scheduleRepeating(1.0, [&] { ++ticks; });
    clock.advance(3.5);
    loop.runOnce(0);
    loop.runOnce(0);
    EXPECT_EQ(ticks, 1);
    clock.advance(0.25);  // 3.75 periods in: the grid's next tick is at 4
    loop.runOnce(0);
    EXPECT_EQ(ticks, 1);
    clock.advance(0.25);
    loop.runOnce(0);
    EXPECT_EQ(ticks, 2);
}

TEST(PollEventLoop, TimerMayCancelItselfFromItsOwnTick) {
    ManualClock clock;
    PollEventLoop loop(clock);
    int ticks = 0;
    std::unique_ptr<lumenkey::Cancellable> timer;
    timer = loop.scheduleRepeating(1.0, [&] {
        ++ticks;
        timer.reset();
    });
    clock.advance(1.0);
    loop.runOnce(0);
    clock.advance(5.0);
    loop.runOnce(0);
    EXPECT_EQ(ticks, 1);
}

TEST(PollEventLoop, WatchesFdsAndWakesForWorkPostedFromOtherThreads) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int readable = 0;
    auto watch = loop.watchReadable(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++readable;
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return readable == 1; }, 10.0));

    std::atomic<bool> posted{false};
    std::thread other([&] { loop.post([&] { posted = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return posted.load(); }, 10.0));
    other.join();

    watch.reset();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    loop.runOnce(0.01);
    EXPECT_EQ(readable, 1);
    close(fds[0]);
    close(fds[1]);
}

// The loop registers each descriptor once, however many watch it, and keeps
// the registrations between waits: watches of one descriptor share it, and a
// descriptor closed before its watch went, its number then reused, is heard.
TEST(PollEventLoop, WatchesShareADescriptorAndAReusedNumberIsHeard) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::vector<std::string> heard;
    auto drain = [&] {
        char c;
        while (read(fds[0], &c, 1) == 1) {
        }
    };
    auto first = loop.watchReadable(fds[0], [&] { heard.push_back("first"); });
    auto second = loop.watchReadable(fds[0], [&] {
        heard.push_back("second");
        drain();
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return heard.size() == 2; }, 10.0));
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    first.reset();
    heard.clear();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return !heard.empty(); }, 10.0));
    EXPECT_EQ(heard, std::vector<std::string>{"second"});

    // Closed while still watched; a new pipe gets the same numbers and is
    // watched before the old watch goes.
    const int oldRead = fds[0];
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    ASSERT_EQ(fds[0], oldRead);
    heard.clear();
    auto again = loop.watchReadable(fds[0], [&] {
        heard.push_back("again");
        drain();
    });
    second.reset();
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return !heard.empty(); }, 10.0));
    again.reset();
    close(fds[0]);
    close(fds[1]);
}

// run() waits without a period of its own: only a wake, an fd or a timer ends
// the wait. Work from another thread wakes it; work that the loop's own work
// adds runs before it waits again, and so does a quit it asks for. A pipe the
// loop watches ends a run that is stuck.
TEST(PollEventLoop, RunWakesForOtherThreadsAndRunsWhatItsOwnWorkAdds) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool rescued = false;
    auto rescue = loop.watchReadable(fds[0], [&] {
        rescued = true;
        loop.quit();
    });
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool ran = false;
    std::thread other([&] {
        loop.post([&] { loop.post([&] {
            ran = true;
            loop.quit();
        }); });
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) {
            EXPECT_EQ(write(fds[1], "x", 1), 1);
        }
    });
    loop.run();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(rescued);
    close(fds[0]);
    close(fds[1]);
}

// Another event loop can wait in the loop's place: it is told when work is due
// and when the descriptor has something, and run() returns once the host ends
// after a quit.
TEST(PollEventLoop, AHostWaitsInItsPlaceAndRunEndsWithTheHostAfterQuit) {
    ManualClock clock;
    lumenkey::PollEventLoop loop(clock);
    EXPECT_TRUE(std::isinf(loop.secondsUntilDue()));
    loop.postAfter(2.0, [] {});
    EXPECT_DOUBLE_EQ(loop.secondsUntilDue(), 2.0);

    std::vector<std::string> seen;
    int hostRuns = 0;
    loop.post([&] {
        seen.push_back("before the host");
        loop.hostIn([&] {
            ++hostRuns;
            // What a host does: a turn whenever the descriptor is readable.
            std::thread other([&] { loop.post([&] { seen.push_back("from another thread"); }); });
            other.join();
            pollfd ready{loop.descriptor(), POLLIN, 0};
            EXPECT_EQ(poll(&ready, 1, 5000), 1);
            loop.runOnce(0);
            EXPECT_FALSE(loop.quitRequested());
            std::thread quitter([&] { loop.quit(); });
            quitter.join();
            ready.revents = 0;
            EXPECT_EQ(poll(&ready, 1, 5000), 1);
            loop.runOnce(0);
            EXPECT_TRUE(loop.quitRequested());
        });
    });
    loop.run();
    EXPECT_EQ(hostRuns, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"before the host", "from another thread"}));
}
