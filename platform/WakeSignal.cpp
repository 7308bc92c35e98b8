#include "platform/WakeSignal.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumenkey {

namespace {

uint32_t* word(std::atomic<uint32_t>& a) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    return reinterpret_cast<uint32_t*>(&a);
}

// Sleeps while `*address` is `expected`, until the absolute CLOCK_MONOTONIC
// time `until` or a wake; false once `until` has passed.
bool futexWaitUntil(std::atomic<uint32_t>& address, uint32_t expected, const timespec& until) {
    const long result = syscall(SYS_futex, word(address), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, &until,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result == -1 && errno == ETIMEDOUT);
}

void futexWakeAll(std::atomic<uint32_t>& address) {
    syscall(SYS_futex, word(address), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

void WakeSignal::raise() {
    // Sequentially consistent with waitFor's count and check: either the
    // sleeper sees the signal before it sleeps, or this sees the sleeper and
    // wakes it (and a raise between its check and its sleep makes the futex
    // wait return at once, as the word is no longer 0).
    raised_.store(1);
    if (sleepers_.load() != 0) {
        futexWakeAll(raised_);
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(listenerMutex_);
        listener = listener_;
    }
    // Outside the lock: the listener takes the lock of the sleeper it wakes,
    // which may be checking raised() under that lock.
    if (listener) {
        listener();
    }
}

bool WakeSignal::take() { return raised_.exchange(0) != 0; }

bool WakeSignal::raised() const { return raised_.load() != 0; }

bool WakeSignal::waitFor(double seconds) {
    if (seconds > 0) {
        // A wait beyond any real sleep (or infinite) is cut to a day.
        const double capped = seconds < 86400.0 ? seconds : 86400.0;
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto whole = static_cast<time_t>(capped);
        until.tv_sec += whole;
        until.tv_nsec += static_cast<long>((capped - static_cast<double>(whole)) * 1e9);
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        sleepers_.fetch_add(1);
        while (raised_.load() == 0 && futexWaitUntil(raised_, 0, until)) {
        }
        sleepers_.fetch_sub(1);
    }
    return take();
}

void WakeSignal::setListener(std::function<void()> notify) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(notify);
}

} // namespace lumenkey
