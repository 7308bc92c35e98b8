#pragma once

#include "platform/Clock.h"
#include "platform/Sleeper.h"
#include "platform/WakeSignal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lumenkey::testing {

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}

    double uptime() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(double now) {
        {
            std::lock_guard lock(mutex_);
            now_ = now;
        }
        changed_.notify_all();
    }
    void advance(double seconds) {
        {
            std::lock_guard lock(mutex_);
            now_ += seconds;
        }
        changed_.notify_all();
    }

private:
    friend class ManualSleeper;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double now_;
};

// A sleeper whose sleeps end when the ManualClock reaches their wake time, so a
// test steps threads through time exactly, without waiting on the wall clock.
// `waitForSleepCount` lets the test wait (with a real-time deadline) until
// threads have reached their sleeps.
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualClock& clock) : clock_(clock) {}

    void sleep(double seconds) override {
        std::unique_lock lock(clock_.mutex_);
        requested_.push_back(seconds);
        const double wakeAt = clock_.now_ + (seconds > 0 ? seconds : 0);
        ++sleeping_;
        clock_.changed_.notify_all();
        clock_.changed_.wait(lock, [&] { return clock_.now_ >= wakeAt || released_; });
        --sleeping_;
        clock_.changed_.notify_all();
    }

    // Ends at the wake time, or as soon as `wake` is raised.
    void sleepUnlessWoken(double seconds, WakeSignal& wake) override {
        wake.setListener([this] {
            std::lock_guard lock(clock_.mutex_);
            clock_.changed_.notify_all();
        });
        {
            std::unique_lock lock(clock_.mutex_);
            requested_.push_back(seconds);
            const double wakeAt = clock_.now_ + (seconds > 0 ? seconds : 0);
            ++sleeping_;
            clock_.changed_.notify_all();
            clock_.changed_.wait(lock, [&] { return clock_.now_ >= wakeAt || released_ || wake.raised(); });
            --sleeping_;
            clock_.changed_.notify_all();
        }
        wake.setListener({});
        wake.take();
    }

    // Waits until `count` sleeps in all have been requested; false at the deadline.
    bool waitForSleepCount(size_t count, double timeoutSeconds = 10.0) {
        std::unique_lock lock(clock_.mutex_);
        return clock_.changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                        [&] { return requested_.size() >= count; });
    }

    std::vector<double> requested() const {
        std::lock_guard lock(clock_.mutex_);
        return requested_;
    }

    int sleeping() const {
        std::lock_guard lock(clock_.mutex_);
        return sleeping_;
    }

    // Ends every sleep now and every later one at once (for tear-down).
    void releaseAll() {
        {
            std::lock_guard lock(clock_.mutex_);
            released_ = true;
        }
        clock_.changed_.notify_all();
    }

private:
    ManualClock& clock_;
    std::vector<double> requested_;
    int sleeping_ = 0;
    bool released_ = false;
};

// A sleeper that returns at once and remembers what was asked, optionally
// moving a ManualClock forward by the requested time.
class RecordingSleeper final : public Sleeper {
public:
    explicit RecordingSleeper(ManualClock* clock = nullptr) : clock_(clock) {}

    void sleep(double seconds) override {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(seconds);
        }
        if (clock_ != nullptr && seconds > 0) {
            clock_->advance(seconds);
        }
    }
    std::vector<double> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requested_.clear();
    }

private:
    ManualClock* clock_;
    mutable std::mutex mutex_;
    std::vector<double> requested_;
};

} // namespace lumenkey::testing
