#include "platform/QueuedObserver.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using lumenkey::ChangeNotifier;
using lumenkey::PollEventLoop;
using lumenkey::QueuedObserver;
using lumenkey::testing::ManualClock;

// Changes announced on other threads and on its own are answered on the loop's
// thread, once for all that arrived before the answer ran, and again for any
// that arrive while or after it runs.
TEST(QueuedObserver, AnswersABurstOnceOnTheQueueThreadAndLaterChangesAgain) {
    ManualClock clock;
    PollEventLoop loop(clock);
    ChangeNotifier settings;
    ChangeNotifier engine;
    int calls = 0;
    std::thread::id answeredOn;
    QueuedObserver observer(loop, [&] {
        ++calls;
        answeredOn = std::this_thread::get_id();
        if (calls == 2) {
            engine.notify();  // a change made by the answer itself
        }
    });
    observer.observe(settings);
    observer.observe(engine);

    std::thread other([&] {
        for (int i = 0; i < 10; ++i) {
            settings.notify();
            engine.notify();
        }
    });
    other.join();
    settings.notify();
    EXPECT_EQ(calls, 0) << "nothing is answered before the loop runs";
    loop.runOnce(0);
    loop.runOnce(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answeredOn, std::this_thread::get_id());

    observer.schedule();
    EXPECT_TRUE(loop.runUntil([&] { return calls == 3; }, 10.0)) << calls;
    loop.runOnce(0);
    EXPECT_EQ(calls, 3);
}

TEST(QueuedObserver, CallsOnTheirWayDoNothingOnceItEndsOrIsGone) {
    ManualClock clock;
    PollEventLoop loop(clock);
    ChangeNotifier settings;
    int calls = 0;

    QueuedObserver ended(loop, [&] { ++calls; });
    ended.observe(settings);
    settings.notify();
    ended.end();
    settings.notify();  // no longer followed

    auto gone = std::make_unique<QueuedObserver>(loop, [&] { ++calls; });
    gone->observe(settings);
    settings.notify();
    gone.reset();

    loop.runOnce(0);
    EXPECT_EQ(calls, 0);
    settings.notify();
    loop.runOnce(0);
    EXPECT_EQ(calls, 0);
}
