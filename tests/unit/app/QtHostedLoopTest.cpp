// Qt's event loop waiting in the poll loop's place: the poll loop's work from
// other threads, its delayed work, its descriptors and its quit are all served
// while Qt waits.
#include "AppTestSupport.h"

#include "app/gui/QtHostedLoop.h"
#include "platform/PollEventLoop.h"
#include "platform/UniqueFd.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>

namespace lumenkey {
namespace {

// How long a case may take before the guard ends it (a deadline, not a pause).
constexpr int kDeadlineMilliseconds = 10000;

class QtHostedLoopTest : public ::testing::Test {
protected:
    QtHostedLoopTest() { apptest::qtApp(); }
    ~QtHostedLoopTest() override {
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    // Runs the poll loop hosted in Qt's until it is quit. `whileWaiting` runs
    // on a pass of Qt's loop after the host's first turn, so that what it
    // starts reaches the poll loop only through the host's descriptor watch
    // and timer. Should the loop not end by the deadline, a guard quits it:
    // false.
    bool runHosted(const std::function<void()>& whileWaiting) {
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            loop_.quit();
            QCoreApplication::exit(1);  // also when the host missed the quit
        });
        guard.start(kDeadlineMilliseconds);
        loop_.post([&guard, &whileWaiting] { QTimer::singleShot(0, &guard, whileWaiting); });
        loop_.hostIn([this] { QtHostedLoop::host(loop_); });
        loop_.run();
        return !guardFired;
    }

    SystemClock clock_;
    PollEventLoop loop_{clock_};
    std::thread worker_;
};

TEST_F(QtHostedLoopTest, ServesTheLoopsWorkAndEndsWithItsQuit) {
    // Each case makes the loop quit by way of what it serves; `ran` tells that
    // it did.
    using Start = std::function<void(PollEventLoop& loop, std::thread& worker, std::atomic<bool>& ran)>;
    struct Case {
        const char* name;
        Start start;
    };
    const Case cases[] = {
        {"work posted from another thread",
         [](PollEventLoop& loop, std::thread& worker, std::atomic<bool>& ran) {
             worker = std::thread([&loop, &ran] {
                 loop.post([&loop, &ran] {
                     ran = true;
                     loop.quit();
                 });
             });
         }},
        {"delayed work from another thread",
         [](PollEventLoop& loop, std::thread& worker, std::atomic<bool>& ran) {
             worker = std::thread([&loop, &ran] {
                 loop.postAfter(0.05, [&loop, &ran] {
                     ran = true;
                     loop.quit();
                 });
             });
         }},
        {"delayed work posted by the loop's own work",
         [](PollEventLoop& loop, std::thread&, std::atomic<bool>& ran) {
             loop.post([&loop, &ran] {
                 loop.postAfter(0.05, [&loop, &ran] {
                     ran = true;
                     loop.quit();
                 });
             });
         }},
        {"quit from another thread",
         [](PollEventLoop& loop, std::thread& worker, std::atomic<bool>& ran) {
             worker = std::thread([&loop, &ran] {
                 ran = true;
                 loop.quit();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ran{false};
        EXPECT_TRUE(runHosted([&] { c.start(loop_, worker_, ran); }));
        EXPECT_TRUE(ran);
        if (worker_.joinable()) {
            worker_.join();
        }
    }
}

TEST_F(QtHostedLoopTest, ADescriptorTheLoopWatchesIsServed) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    int reads = 0;
    const auto watch = loop_.watchReadable(readEnd.get(), [&] {
        char byte = 0;
        if (read(readEnd.get(), &byte, 1) == 1 && ++reads == 2) {
            loop_.quit();
        }
    });
    const int out = writeEnd.get();
    EXPECT_TRUE(runHosted([&] {
        worker_ = std::thread([out] { (void)!write(out, "ab", 2); });
    }));
    EXPECT_EQ(reads, 2);
}

// Qt's own events run while it hosts the loop, and the loop's work posted
// from them too.
TEST_F(QtHostedLoopTest, QtsOwnEventsAndTheLoopsWorkRunSideBySide) {
    bool qtRan = false;
    bool loopRan = false;
    EXPECT_TRUE(runHosted([&] {
        QTimer::singleShot(10, [&] {
            qtRan = true;
            loop_.post([&] {
                loopRan = true;
                loop_.quit();
            });
        });
    }));
    EXPECT_TRUE(qtRan);
    EXPECT_TRUE(loopRan);
}

TEST_F(QtHostedLoopTest, ALoopQuitBeforeItIsHostedDoesNotStartQtsLoop) {
    loop_.quit();
    QtHostedLoop hosted(loop_);
    bool qtRan = false;
    QTimer::singleShot(0, [&] { qtRan = true; });
    hosted.run();
    EXPECT_FALSE(qtRan);
    QCoreApplication::processEvents();  // the timer is not left for the next test
}

} // namespace
} // namespace lumenkey
