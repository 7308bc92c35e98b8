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

// A main loop of its own, built on epoll(7), on sd-event's model: every timer
// and descriptor watch is a source owned by its handle, and destroying the
// handle cancels the source at once — also from inside another source's
// callback in the same pass, which then never calls it. Time for delayed work
// comes from the injected clock, so a test with a settable clock decides when
// it is due.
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
    std::unique_ptr<Cancellable> scheduleOnce(double seconds, std::function<void()> work) override;
    bool restart(Cancellable& timer, double seconds) override;
    std::unique_ptr<Cancellable> watchReadable(int fd, std::function<void()> onReadable) override;
    std::unique_ptr<Cancellable> watchWritable(int fd, std::function<void()> onWritable) override;

    // Runs everything that is due now, then waits for fds, posted work or the
    // next due time for at most `maxWaitSeconds` (0: do not wait; infinity: no
    // limit), and runs what became ready. It does not wait once quit() was
    // called. Returns the number of work items and fd callbacks run.
    int runOnce(double maxWaitSeconds);

    // Runs until `done` returns true (checked after every pass) or until
    // `timeoutSeconds` of real time have passed. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

    // Runs until quit() is called from any thread; returns at once when it
    // was called before. Between fds, posted work and timers it sleeps:
    // nothing wakes it on a period of its own.
    void run() override;
    void quit() override;
    void runPosted() override { runOnce(0); }

    // Number of delayed items and timers not yet run (repeating timers count once).
    size_t pendingDelayed() const;

    // Calls `report` (on the main thread, after the turn) with the length of
    // every turn whose work took longer than `seconds` of real time; the time
    // spent waiting is not part of a turn. One report at a time.
    void reportTurnsLongerThan(double seconds, std::function<void(double seconds)> report);
    // The longest turn so far, in seconds of real time.
    double longestTurn() const { return longestTurn_; }

private:
    // A one-shot item of postAfter: it has no handle and cannot be cancelled.
    struct Delayed {
        double due = 0;
        uint64_t order = 0;
        std::function<void()> work;
    };
    // A timer, alive while its handle is: the loop finds it by id when it is
    // due, so a timer cancelled meanwhile is simply not found.
    struct Timer {
        double due = 0;
        uint64_t order = 0;
        double every = 0;  // 0: once
        std::shared_ptr<std::function<void()>> tick;
    };
    struct Watch {
        int fd = -1;
        uint32_t events = 0;  // EPOLLIN or EPOLLOUT
        std::shared_ptr<std::function<void()>> callback;
    };
    // What the kernel's set holds for one descriptor: the union of its watches.
    struct Interest {
        unsigned readers = 0;
        unsigned writers = 0;
        uint32_t registered = 0;  // the events epoll was last given
    };
    struct ReadyFd {
        int fd;
        uint32_t events;
    };
    // A delayed item or timer found due in a pass.
    struct Due {
        double due;
        uint64_t order;  // a timer's order then: it changes when the timer is set anew
        uint64_t timerId;  // 0: `work` is a one-shot item
        std::function<void()> work;
    };
    class TimerHandle;
    class WatchHandle;

    void wake();
    std::unique_ptr<Cancellable> addTimer(double due, double every, std::function<void()> tick);
    std::unique_ptr<Cancellable> addWatch(int fd, uint32_t events, std::function<void()> callback);
    // Gives epoll the events the descriptor's watches want now; under the lock.
    void registerLocked(int fd, Interest& interest, bool added);
    void cancelTimer(uint64_t id);
    void cancelWatch(uint64_t id);
    // Runs posted work and what is due by the clock now; returns how many ran.
    int runDue();
    // Runs the callbacks of the watches of the ready descriptors that are
    // still watched when their turn comes; returns how many ran.
    int runReady(const std::vector<ReadyFd>& readyFds);
    double waitLimit(double maxWaitSeconds) const;  // under no lock
    double nextDueLocked() const;  // seconds until delayed work or a timer is due
    void endTurn(std::chrono::steady_clock::duration worked);

    const Clock& clock_;
    int wakeFd_ = -1;
    int epollFd_ = -1;
    // The thread inside runOnce, if any: what it adds is seen before the loop
    // waits again, so it need not wake the loop.
    std::atomic<std::thread::id> runner_{};
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<Delayed> delayed_;
    std::map<uint64_t, Timer> timers_;
    std::map<uint64_t, Watch> watches_;
    std::map<int, Interest> interests_;  // descriptor -> what its watches want
    uint64_t nextOrder_ = 1;
    uint64_t nextId_ = 1;
    bool quit_ = false;
    // Main thread only.
    double reportAbove_ = 0;
    std::function<void(double)> reportTurn_;
    double longestTurn_ = 0;
    // Main thread only: the lists a turn fills, kept for the next.
    std::vector<std::function<void()>> sparePosted_;
    std::vector<Due> spareDue_;
    std::vector<uint64_t> spareIds_;
    std::vector<ReadyFd> spareReadyFds_;
};

} // namespace lumenkey
