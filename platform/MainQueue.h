#pragma once

#include "platform/Lifetime.h"

#include <functional>
#include <memory>

namespace lumenkey {

// A handle to a repeating timer or an fd watch; destroying it cancels it.
class Cancellable {
public:
    virtual ~Cancellable() = default;
};

// A handle that runs `cancel` when destroyed: for what a handle ends that is
// not a timer or a watch (a callback stored elsewhere).
class CancelBy final : public Cancellable {
public:
    explicit CancelBy(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~CancelBy() override {
        if (cancel_) {
            cancel_();
        }
    }
    CancelBy(const CancelBy&) = delete;
    CancelBy& operator=(const CancelBy&) = delete;

private:
    std::function<void()> cancel_;
};

// The main thread's event loop as the rest of the program sees it. Everything
// posted here runs later on the main thread, in order of submission (delayed
// work in order of its due time). `post` and `postAfter` may be called from any
// thread; timers and fd watches are created and destroyed on the main thread.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(double seconds, std::function<void()> work) = 0;

    // Calls `tick` on the main thread every `seconds` until the handle is destroyed.
    [[nodiscard]] virtual std::unique_ptr<Cancellable>
    scheduleRepeating(double seconds, std::function<void()> tick) = 0;

    // Calls `work` once on the main thread after `seconds`, unless the handle
    // is destroyed first.
    [[nodiscard]] virtual std::unique_ptr<Cancellable> scheduleOnce(double seconds, std::function<void()> work) {
        struct Once final : Cancellable {
            Lifetime life;
        };
        auto once = std::make_unique<Once>();
        postAfter(seconds, once->life.guard(std::move(work)));
        return once;
    }

    // Sets a timer this queue made to come `seconds` from now, keeping its
    // callback (a repeating one then repeats every `seconds`), as a new timer
    // would without making one; main thread only. False when the queue cannot,
    // or the timer is over: the caller makes a new one then.
    virtual bool restart(Cancellable& /*timer*/, double /*seconds*/) { return false; }

    // Calls `onReadable` on the main thread whenever `fd` has data to read, until
    // the handle is destroyed. The fd stays owned by the caller.
    [[nodiscard]] virtual std::unique_ptr<Cancellable>
    watchReadable(int fd, std::function<void()> onReadable) = 0;

    // Calls `onWritable` on the main thread whenever `fd` has room to write
    // (or is broken), until the handle is destroyed: for output a socket did
    // not take at once. A queue that cannot watch for room calls it every
    // 10 ms instead.
    [[nodiscard]] virtual std::unique_ptr<Cancellable> watchWritable(int /*fd*/, std::function<void()> onWritable) {
        constexpr double kRetrySeconds = 0.01;
        return scheduleRepeating(kRetrySeconds, std::move(onWritable));
    }
};

} // namespace lumenkey
