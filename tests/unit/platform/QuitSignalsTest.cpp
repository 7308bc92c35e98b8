#include "platform/Deadline.h"
#include "platform/PollEventLoop.h"
#include "platform/QuitSignals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using lumenkey::DeadlineOutcome;
using lumenkey::PollEventLoop;
using lumenkey::QuitSignals;

namespace {

// Work that blocks until released, as a display that never answers does.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    int wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        return 1;
    }
};

} // namespace

// A quit signal that comes while a wait with a deadline runs ends the wait at
// once, whether or not the wait watches anything else; the main loop then
// takes the signal, and the next wait is not interrupted by it.
TEST(QuitSignals, ASignalEndsAWaitAndIsThenTakenByTheLoop) {
    ASSERT_TRUE(QuitSignals::catchSignals());
    lumenkey::SystemClock clock;
    PollEventLoop loop(clock);
    int heard = 0;
    QuitSignals signals(loop, [&](int signal) {
        heard = signal;
        loop.quit();
    });
    ASSERT_TRUE(signals.ok());

    auto gate = std::make_shared<Gate>();
    std::thread sender([] { kill(getpid(), SIGTERM); });
    sender.join();
    const auto [outcome, value] =
        lumenkey::callWithDeadline<int>(60.0, -1, [gate] { return gate->wait(); });
    EXPECT_EQ(outcome, DeadlineOutcome::interrupted);
    gate->release();

    loop.run();  // the signal, taken on the loop's first turn, quits it
    EXPECT_EQ(heard, SIGTERM);
    const auto [after, answered] = lumenkey::callWithDeadline<int>(60.0, -1, [] { return 2; });
    EXPECT_EQ(after, DeadlineOutcome::done);
    EXPECT_EQ(answered, 2);
}

// A write to a pipe whose reader is gone fails with EPIPE; the process goes on.
TEST(QuitSignals, AWriteToAPeerThatIsGoneFailsInsteadOfEndingTheProgram) {
    ASSERT_TRUE(QuitSignals::catchSignals());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}
