#include "platform/SerialQueue.h"

#include "platform/Thread.h"

namespace lumenkey {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { workerLoop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    worker_.join();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wakeup_.notify_one();
}

void SerialQueue::workerLoop() {
    setCurrentThreadName(label_);
    raiseCurrentThreadPriority();
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wakeup_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) {
                return;  // stopping, and everything queued has run
            }
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

} // namespace lumenkey
