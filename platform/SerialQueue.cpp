/*
 * Orders callers by ticket: beginTurn draws a number and sleeps until it is served, and endTurn
 * serves the next. The mutex guards the counters but is not held while a block runs.
 */
#include "platform/SerialQueue.h"

namespace lumenkey {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

bool SerialQueue::isCurrent() const {
    // Only this thread ever stores its own id here, so a relaxed load suffices.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::size_t SerialQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void SerialQueue::beginTurn() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    if (ticket != serving_) {
        ++waiting_;
        turnEnded_.wait(lock, [&] { return serving_ == ticket; });
        --waiting_;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void SerialQueue::endTurn() {
    bool someoneWaits = false;
    {
        std::lock_guard lock(mutex_);
        owner_.store(std::thread::id{}, std::memory_order_relaxed);
        ++serving_;
        someoneWaits = waiting_ > 0;
    }
    if (someoneWaits) {
        // All waiters share one condition variable, so waking just one could pick a thread whose
        // ticket is not next.
        turnEnded_.notify_all();
    }
}

} // namespace lumenkey
