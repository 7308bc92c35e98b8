#include "platform/WakeSignal.h"

#include <chrono>

namespace lumenkey {

void WakeSignal::raise() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
        listener = listener_;
    }
    changed_.notify_all();
    // Outside the lock: the listener takes the lock of the sleeper it wakes,
    // which may be checking raised() under that lock.
    if (listener) {
        listener();
    }
}

bool WakeSignal::take() {
    std::lock_guard lock(mutex_);
    const bool was = raised_;
    raised_ = false;
    return was;
}

bool WakeSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

bool WakeSignal::waitFor(double seconds) {
    std::unique_lock lock(mutex_);
    if (seconds > 0) {
        // A wait beyond any real sleep (or infinite) is cut to a day: wait_for
        // overflows on huge durations.
        const double capped = seconds < 86400.0 ? seconds : 86400.0;
        changed_.wait_for(lock, std::chrono::duration<double>(capped), [this] { return raised_; });
    }
    const bool was = raised_;
    raised_ = false;
    return was;
}

void WakeSignal::setListener(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(notify);
}

} // namespace lumenkey
