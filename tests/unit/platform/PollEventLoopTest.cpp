#include "platform/PollEventLoop.h"
#include "platform/UniqueFd.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <cmath>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using lumenkey::PollEventLoop;
using lumenkey::testing::ManualClock;

namespace {

// A run of the loop that is stuck ends: a pipe the loop watches is written to
// from another thread when the run has not ended within 10 s, and its watch
// quits the loop and says so in rescued().
class StuckRunRescue {
public:
    explicit StuckRunRescue(PollEventLoop& loop) : loop_(loop) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        readEnd_.reset(fds[0]);
        writeEnd_.reset(fds[1]);
        watch_ = loop_.watchReadable(readEnd_.get(), [this] {
            rescued_ = true;
            loop_.quit();
        });
    }

    // Runs the loop until it quits; the rescuing thread calls onAnotherThread
    // first.
    void run(const std::function<void()>& onAnotherThread = {}) {
        ASSERT_TRUE(writeEnd_);
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        std::thread other([&] {
            if (onAnotherThread) {
                onAnotherThread();
            }
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) {
                EXPECT_EQ(write(writeEnd_.get(), "x", 1), 1);
            }
        });
        loop_.run();
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        other.join();
    }

    bool rescued() const { return rescued_; }

private:
    PollEventLoop& loop_;
    lumenkey::UniqueFd readEnd_;
    lumenkey::UniqueFd writeEnd_;
    std::unique_ptr<lumenkey::Cancellable> watch_;
    bool rescued_ = false;
};

} // namespace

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

// A descriptor watched for input and for room to write (a bus socket with
// output queued): each watch runs for what it waits for only, and the room
// watch going leaves the input watch as it was.
TEST(PollEventLoop, AWatchForRoomRunsOnlyWhileTheDescriptorTakesMore) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    int readable = 0;
    int writable = 0;
    auto input = loop.watchReadable(fds[0], [&] {
        ++readable;
        char c[256];
        while (read(fds[0], c, sizeof c) > 0) {
        }
    });
    auto room = loop.watchWritable(fds[0], [&] { ++writable; });
    loop.runOnce(0);
    EXPECT_EQ(writable, 1) << "an empty socket has room";
    EXPECT_EQ(readable, 0);

    // Full: no room until the peer reads.
    const std::vector<char> chunk(4096, 'x');
    while (write(fds[0], chunk.data(), chunk.size()) > 0) {
    }
    writable = 0;
    loop.runOnce(0);
    EXPECT_EQ(writable, 0);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return readable == 1; }, 10.0));
    EXPECT_EQ(writable, 0) << "input is not room";
    std::vector<char> sink(1 << 16);
    while (read(fds[1], sink.data(), sink.size()) > 0) {
    }
    EXPECT_TRUE(loop.runUntil([&] { return writable > 0; }, 10.0));

    // Without the room watch the socket is quiet until input comes again.
    room.reset();
    writable = 0;
    EXPECT_EQ(loop.runOnce(0), 0);
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return readable == 2; }, 10.0));
    EXPECT_EQ(writable, 0);
    input.reset();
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
    StuckRunRescue rescue(loop);
    bool ran = false;
    rescue.run([&] {
        loop.post([&] { loop.post([&] {
            ran = true;
            loop.quit();
        }); });
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(rescue.rescued());
}

// A source whose handle is destroyed by another source's callback of the same
// pass is never called after that, whatever kind either is, and nothing of it
// is left pending in the loop. (Due timers run before ready watches in a pass.)
TEST(PollEventLoop, ASourceCancelledByAnotherCallbackOfTheSamePassNeverRunsAgain) {
    enum class Kind { timer, once, watch };
    struct Case {
        const char* name;
        Kind canceller;
        Kind victim;
    };
    const Case cases[] = {
        {"a timer cancels a timer", Kind::timer, Kind::timer},
        {"a timer cancels a watch", Kind::timer, Kind::watch},
        {"a watch cancels a timer", Kind::watch, Kind::timer},
        {"a watch cancels a watch", Kind::watch, Kind::watch},
        {"a timer cancels a one-shot timer", Kind::timer, Kind::once},
        {"a one-shot timer cancels a timer", Kind::once, Kind::timer},
        {"a watch cancels a one-shot timer", Kind::watch, Kind::once},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        PollEventLoop loop(clock);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        ASSERT_EQ(write(fds[1], "x", 1), 1);  // stays unread: both watches are ready in every pass
        int victimRunsAfterCancel = 0;
        int cancellerRuns = 0;
        std::unique_ptr<lumenkey::Cancellable> victim;
        auto cancel = [&] {
            ++cancellerRuns;
            victim.reset();
        };
        auto make = [&](Kind kind, std::function<void()> callback) {
            switch (kind) {
            case Kind::timer:
                return loop.scheduleRepeating(1.0, std::move(callback));
            case Kind::once:
                return loop.scheduleOnce(1.0, std::move(callback));
            case Kind::watch:
                break;
            }
            return loop.watchReadable(fds[0], std::move(callback));
        };
        // Made first, so that it comes first in the pass.
        auto canceller = make(c.canceller, cancel);
        victim = make(c.victim, [&] { victimRunsAfterCancel += cancellerRuns > 0 ? 1 : 0; });
        clock.advance(1.0);  // the timers due in the same pass, the watches ready
        loop.runOnce(0);
        for (int pass = 0; pass < 5; ++pass) {
            clock.advance(1.0);
            loop.runOnce(0);
        }
        EXPECT_GE(cancellerRuns, 1);
        EXPECT_EQ(victimRunsAfterCancel, 0);
        canceller.reset();
        EXPECT_EQ(loop.pendingDelayed(), 0u);
        close(fds[0]);
        close(fds[1]);
    }
}

// A quit asked before the loop first runs ends run() at once; so does one that
// a turn's own work asks for just before the loop would wait without limit.
TEST(PollEventLoop, AQuitAskedBeforeTheLoopRunsEndsItAtOnce) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    loop.quit();
    loop.run();  // returns: nothing else would wake it
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.quit();
    });
    loop.run();
    EXPECT_TRUE(ran);
}

// Turns whose work takes longer than asked are reported with their length;
// the time spent waiting is not counted.
TEST(PollEventLoop, LongTurnsAreReportedWithoutTheWait) {
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    std::vector<double> reported;
    loop.reportTurnsLongerThan(0.05, [&](double seconds) { reported.push_back(seconds); });
    loop.runOnce(0.1);  // waits, works for nothing
    EXPECT_TRUE(reported.empty());
    loop.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); });  // the work is slow, not the test
    loop.runOnce(0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_GE(reported[0], 0.08);
    EXPECT_GE(loop.longestTurn(), 0.08);
}

// A one-shot timer runs once when due, or never once its handle is gone.
TEST(PollEventLoop, AOneShotTimerRunsOnceOrNeverOnceItsHandleIsGone) {
    ManualClock clock;
    PollEventLoop loop(clock);
    int kept = 0;
    int dropped = 0;
    auto keep = loop.scheduleOnce(1.0, [&] { ++kept; });
    auto drop = loop.scheduleOnce(1.0, [&] { ++dropped; });
    drop.reset();
    EXPECT_EQ(loop.pendingDelayed(), 1u);
    for (int pass = 0; pass < 3; ++pass) {
        clock.advance(1.0);
        loop.runOnce(0);
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(loop.pendingDelayed(), 0u);
    keep.reset();  // after it ran: nothing left to cancel
}

// A timer started again keeps its callback and comes its new time after the
// restart, as a new timer would: also when it was due in the same pass as the
// callback that restarts it, which then does not run it early. A one-shot
// timer that ran, or a handle of another loop, is not restarted.
TEST(PollEventLoop, ARestartedTimerComesItsTimeAfterTheRestart) {
    struct Case {
        const char* name;
        bool repeating;
        bool fromSamePass;  // restarted by an earlier timer of the pass it was due in
    };
    const Case cases[] = {
        {"a repeating timer", true, false},
        {"a one-shot timer", false, false},
        {"a repeating timer due in the restarting pass", true, true},
        {"a one-shot timer due in the restarting pass", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        PollEventLoop loop(clock);
        int ticks = 0;
        std::unique_ptr<lumenkey::Cancellable> restarter;
        std::unique_ptr<lumenkey::Cancellable> timer;
        bool restarted = false;
        if (c.fromSamePass) {
            restarter = loop.scheduleOnce(1.0, [&] { restarted = loop.restart(*timer, 2.0); });
        }
        timer = c.repeating ? loop.scheduleRepeating(1.0, [&] { ++ticks; }) : loop.scheduleOnce(1.0, [&] { ++ticks; });
        if (c.fromSamePass) {
            clock.advance(1.0);
            loop.runOnce(0);
            ASSERT_TRUE(restarted);
            EXPECT_EQ(ticks, 0) << "set anew before its turn in the pass";
        } else {
            clock.advance(0.5);
            loop.runOnce(0);
            ASSERT_TRUE(loop.restart(*timer, 2.0));
        }
        clock.advance(1.75);
        loop.runOnce(0);
        EXPECT_EQ(ticks, 0);
        clock.advance(0.25);
        loop.runOnce(0);
        EXPECT_EQ(ticks, 1);
        clock.advance(2.0);
        loop.runOnce(0);
        EXPECT_EQ(ticks, c.repeating ? 2 : 1) << "a repeating one keeps the new period";
        EXPECT_EQ(loop.restart(*timer, 1.0), c.repeating) << "a one-shot timer that ran stays over";
    }
    ManualClock clock;
    PollEventLoop loop(clock);
    PollEventLoop other(clock);
    auto foreign = other.scheduleRepeating(1.0, [] {});
    EXPECT_FALSE(loop.restart(*foreign, 1.0));
    lumenkey::CancelBy notATimer([] {});
    EXPECT_FALSE(loop.restart(notATimer, 1.0));
}
