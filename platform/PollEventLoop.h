#pragma once

#include "platform/Clock.h"
#include "platform/MainLoop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenkey {

// A main loop of its own, built on epoll(7): used by the headless mode and by
// tests that need real fd watches without Qt. Time for delayed work comes from
// the injected clock, so a test with a settable clock decides when it is due.
//
// The thread that calls run/runOnce/runUntil is the main thread of this loop.
class PollEventLoop final : public MainLoop {
public:
    explicit PollEventLoop(const Clock& clock);
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    std::unique_ptr<Cancellable> scheduleRepeating(double seconds, std::function<void()> tick) override;
    std::unique_ptr<Cancellable> watchReadable(int fd, std::function<void()> onReadable) override;

    // Runs everything that is due now, then waits for fds, posted work or the
    // next due time for at most `maxWaitSeconds` (0: do not wait; infinity: no
    // limit), and runs what became ready. Returns the number of work items and
    // fd callbacks run.
    int runOnce(double maxWaitSeconds);

    // Runs until `done` returns true (checked after every pass) or until
    // `timeoutSeconds` of real time have passed. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

    // Runs until quit() is called from any thread. Between fds, posted work and
    // timers it sleeps: nothing wakes it on a period of its own.
    void run() override;
    void quit() override;
    void runPosted() override { runOnce(0); }

    // Number of delayed items and timers not yet run (repeating timers count once).
    size_t pendingDelayed() const;

    // Hands the waiting to another event loop (Qt's, once the first window
    // opens): from its next turn on, run() calls `host` once in place of its
    // own waits. The host runs this loop's work with runOnce(0) whenever
    // descriptor() turns readable and once secondsUntilDue() has passed, and
    // returns as soon as quitRequested() after such a turn. Main thread only.
    void hostIn(std::function<void()> host);
    // Readable while a watched descriptor is ready, work was posted from
    // another thread, or quit() was called.
    int descriptor() const { return epollFd_; }
    // How long until delayed work is due: 0 with work posted, infinity with
    // nothing delayed.
    double secondsUntilDue() const;
    bool quitRequested() const;

private:
    struct Timed {
        double due = 0;
        uint64_t order = 0;
        double repeatEvery = 0;  // 0: one-shot
        uint64_t timerId = 0;    // non-zero for repeating timers
        std::function<void()> work;
    };
    struct Watch {
        int fd = -1;
        std::shared_ptr<std::function<void()>> callback;
    };
    class TimerHandle;
    class WatchHandle;

    void wake();
    void cancelTimer(uint64_t id);
    void cancelWatch(uint64_t id);

    const Clock& clock_;
    int wakeFd_ = -1;
    int epollFd_ = -1;
    // The thread inside runOnce, if any: what it adds is seen before the loop
    // waits again, so it need not wake the loop.
    std::atomic<std::thread::id> runner_{};
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<Timed> timed_;
    std::map<uint64_t, Watch> watches_;
    std::map<int, int> watchersOf_;  // descriptor -> how many watches it has
    uint64_t nextOrder_ = 1;
    uint64_t nextId_ = 1;
    bool quit_ = false;
    std::function<void()> host_;  // main thread only
};

} // namespace lumenkey
