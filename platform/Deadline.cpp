#include "platform/Deadline.h"

#include "platform/QuitSignals.h"
#include "platform/Thread.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumenkey::detail {

void nameWaitThread() { setCurrentThreadName("Lumenkey.wait"); }

DoneSignal::DoneSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DoneSignal::~DoneSignal() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void DoneSignal::signal() {
    const uint64_t one = 1;
    // The counter cannot overflow from one call; a failed write leaves the waiter
    // to its deadline.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

DeadlineOutcome DoneSignal::wait(double seconds, int interruptFd) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           std::isfinite(seconds) && seconds > 0 ? seconds : 0.0));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A quit signal not yet taken ends every wait, on the main loop as
        // in start-up: the loop answers it as soon as the wait is over.
        pollfd fds[3] = {{fd_, POLLIN, 0}, {interruptFd, POLLIN, 0}, {QuitSignals::pendingDescriptor(), POLLIN, 0}};
        const int ready = poll(fds, 3, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            return DeadlineOutcome::done;
        }
        if (ready > 0 && (fds[1].revents != 0 || fds[2].revents != 0)) {
            return DeadlineOutcome::interrupted;
        }
        if (ready <= 0 && left <= 0) {
            return DeadlineOutcome::timedOut;
        }
        if (ready < 0) {
            return DeadlineOutcome::timedOut;  // poll itself failed: nothing to wait on
        }
    }
}

} // namespace lumenkey::detail
