#include "platform/JobThread.h"

#include "platform/Thread.h"

#include <chrono>
#include <system_error>

namespace lumenkey {

bool JobThread::Completion::waitFor(double seconds) const {
    std::unique_lock lock(mutex_);
    // A NaN or negative wait looks once; a huge one is capped far beyond any use.
    const double bounded = seconds > 0 ? (seconds < 1e6 ? seconds : 1e6) : 0;
    return finished_.wait_for(lock, std::chrono::duration<double>(bounded), [&] { return done_; });
}

bool JobThread::Completion::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void JobThread::Completion::finish() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
}

JobThread::JobThread(std::string name) : name_(std::move(name)) {}

JobThread::~JobThread() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::shared_ptr<const JobThread::Completion> JobThread::submit(std::function<void()> job) {
    auto completion = std::make_shared<Completion>();
    bool inline_ = isCurrent();
    if (!inline_) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                inline_ = true;
            }
        }
        if (!inline_) {
            jobs_.push_back(Job{std::move(job), completion});
        }
    }
    if (inline_) {
        job();
        completion->finish();
    } else {
        queued_.notify_one();
    }
    return completion;
}

bool JobThread::isCurrent() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

void JobThread::run() {
    setCurrentThreadName(name_);
    raiseCurrentThreadPriority();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;  // ending, with nothing left to run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.work();
        job.completion->finish();
    }
}

} // namespace lumenkey
