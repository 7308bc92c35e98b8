#include "platform/PollEventLoop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace lumenkey {

class PollEventLoop::TimerHandle final : public Cancellable {
public:
    TimerHandle(PollEventLoop& loop, uint64_t id) : loop_(loop), id_(id) {}
    ~TimerHandle() override { loop_.cancelTimer(id_); }
    bool of(const PollEventLoop& loop) const { return &loop == &loop_; }
    uint64_t id() const { return id_; }

private:
    PollEventLoop& loop_;
    uint64_t id_;
};

class PollEventLoop::WatchHandle final : public Cancellable {
public:
    WatchHandle(PollEventLoop& loop, uint64_t id) : loop_(loop), id_(id) {}
    ~WatchHandle() override { loop_.cancelWatch(id_); }

private:
    PollEventLoop& loop_;
    uint64_t id_;
};

// The eventfd joins the epoll set for the loop's whole life. It is non-blocking, so neither
// signalling nor draining it can stall a thread.
PollEventLoop::PollEventLoop(const Clock& clock)
    : clock_(clock), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), epollFd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epollFd_ >= 0 && wakeFd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd_;
        (void)epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    }
}

PollEventLoop::~PollEventLoop() {
    if (epollFd_ >= 0) {
        close(epollFd_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void PollEventLoop::wake() {
    // A relaxed load is enough: a thread can find its own id here only if it stored it itself.
    if (runner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return;
    }
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
}

void PollEventLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    // Signalled after the work is queued and the mutex released, so the woken loop finds the item
    // and need not wait for this thread's lock.
    wake();
}

void PollEventLoop::postAfter(double seconds, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        delayed_.push_back(Delayed{clock_.uptime() + std::max(seconds, 0.0), nextOrder_++, std::move(work)});
    }
    wake();
}

std::unique_ptr<Cancellable> PollEventLoop::scheduleRepeating(double seconds, std::function<void()> tick) {
    const double every = seconds > 0 ? seconds : 0.001;
    return addTimer(clock_.uptime() + every, every, std::move(tick));
}

std::unique_ptr<Cancellable> PollEventLoop::scheduleOnce(double seconds, std::function<void()> work) {
    return addTimer(clock_.uptime() + std::max(seconds, 0.0), 0, std::move(work));
}

std::unique_ptr<Cancellable> PollEventLoop::addTimer(double due, double every, std::function<void()> tick) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_[id] = Timer{due, nextOrder_++, every, std::make_shared<std::function<void()>>(std::move(tick))};
    }
    wake();
    return std::make_unique<TimerHandle>(*this, id);
}

bool PollEventLoop::restart(Cancellable& timer, double seconds) {
    const auto* handle = dynamic_cast<const TimerHandle*>(&timer);
    if (handle == nullptr || !handle->of(*this)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        const auto found = timers_.find(handle->id());
        if (found == timers_.end()) {
            return false;  // a one-shot timer that ran
        }
        Timer& restarted = found->second;
        if (restarted.every != 0) {
            restarted.every = seconds > 0 ? seconds : 0.001;
            restarted.due = clock_.uptime() + restarted.every;
        } else {
            restarted.due = clock_.uptime() + std::max(seconds, 0.0);
        }
        restarted.order = nextOrder_++;
    }
    wake();
    return true;
}

std::unique_ptr<Cancellable> PollEventLoop::watchReadable(int fd, std::function<void()> onReadable) {
    return addWatch(fd, EPOLLIN, std::move(onReadable));
}

std::unique_ptr<Cancellable> PollEventLoop::watchWritable(int fd, std::function<void()> onWritable) {
    return addWatch(fd, EPOLLOUT, std::move(onWritable));
}

std::unique_ptr<Cancellable> PollEventLoop::addWatch(int fd, uint32_t events, std::function<void()> callback) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_[id] = Watch{fd, events, std::make_shared<std::function<void()>>(std::move(callback))};
        // Registered once per descriptor, however many watch it; kept between
        // waits, so a wait costs the same whatever the number of descriptors.
        Interest& interest = interests_[fd];
        ++(events == EPOLLOUT ? interest.writers : interest.readers);
        registerLocked(fd, interest, true);
    }
    wake();
    return std::make_unique<WatchHandle>(*this, id);
}

void PollEventLoop::registerLocked(int fd, Interest& interest, bool added) {
    const uint32_t wanted = (interest.readers > 0 ? uint32_t{EPOLLIN} : 0u) |
                            (interest.writers > 0 ? uint32_t{EPOLLOUT} : 0u);
    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    if (wanted == 0) {
        // Fails harmlessly when the descriptor was closed first (the kernel
        // then dropped it already).
        (void)epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    // Added on every new watch: a descriptor closed while watched left the
    // kernel's set, and its number may now stand for another (EEXIST when it
    // is the same, and then only its events may have changed).
    if (!added || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        if (wanted != interest.registered || added) {
            (void)epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
        }
    }
    interest.registered = wanted;
}

void PollEventLoop::cancelTimer(uint64_t id) {
    // The tick is let go outside the lock: what it holds may post or cancel.
    std::shared_ptr<std::function<void()>> tick;
    std::lock_guard lock(mutex_);
    const auto timer = timers_.find(id);
    if (timer != timers_.end()) {
        tick = std::move(timer->second.tick);
        timers_.erase(timer);
    }
}

void PollEventLoop::cancelWatch(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto watch = watches_.find(id);
    if (watch == watches_.end()) {
        return;
    }
    const int fd = watch->second.fd;
    const bool writer = watch->second.events == EPOLLOUT;
    watches_.erase(watch);
    const auto interest = interests_.find(fd);
    if (interest == interests_.end()) {
        return;
    }
    --(writer ? interest->second.writers : interest->second.readers);
    registerLocked(fd, interest->second, false);
    if (interest->second.readers == 0 && interest->second.writers == 0) {
        interests_.erase(interest);
    }
}

size_t PollEventLoop::pendingDelayed() const {
    std::lock_guard lock(mutex_);
    return delayed_.size() + timers_.size();
}

int PollEventLoop::runDue() {
    // What is due: one-shot work taken out now, timers only named — each is
    // looked up again when its turn comes, since an earlier callback of this
    // pass may have cancelled it.
    // The lists are the loop's spares, handed back once run: a turn allocates
    // nothing for them. A turn run from inside a callback takes empty ones.
    std::vector<std::function<void()>> posted = std::exchange(sparePosted_, {});
    std::vector<Due> due = std::exchange(spareDue_, {});
    {
        std::lock_guard lock(mutex_);
        posted.swap(posted_);
        const double now = clock_.uptime();
        auto split = std::stable_partition(delayed_.begin(), delayed_.end(),
                                           [now](const Delayed& d) { return !(d.due <= now); });
        for (auto item = split; item != delayed_.end(); ++item) {
            due.push_back(Due{item->due, item->order, 0, std::move(item->work)});
        }
        delayed_.erase(split, delayed_.end());
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= now) {
                due.push_back(Due{timer.due, timer.order, id, {}});
            }
        }
    }
    std::sort(due.begin(), due.end(),
              [](const Due& a, const Due& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    int ran = 0;
    for (auto& work : posted) {
        work();
        ++ran;
    }
    for (auto& item : due) {
        if (item.timerId == 0) {
            item.work();
            ++ran;
            continue;
        }
        std::shared_ptr<std::function<void()>> tick;
        {
            std::lock_guard lock(mutex_);
            const auto found = timers_.find(item.timerId);
            if (found == timers_.end() || found->second.order != item.order) {
                continue;  // cancelled or set anew by an earlier callback of this pass
            }
            Timer& timer = found->second;
            tick = timer.tick;
            if (timer.every == 0) {
                timers_.erase(found);  // once: its handle now cancels nothing
            } else {
                // Re-armed before it is called: the tick may cancel its own
                // timer. A late tick does not make up lost ticks: the next one
                // is the first of its grid still to come.
                const double now = clock_.uptime();
                timer.due += timer.every;
                if (!(timer.due > now)) {
                    timer.due += (std::floor((now - timer.due) / timer.every) + 1) * timer.every;
                }
                timer.order = nextOrder_++;
            }
        }
        (*tick)();
        ++ran;
    }
    posted.clear();
    due.clear();
    sparePosted_ = std::move(posted);
    spareDue_ = std::move(due);
    return ran;
}

int PollEventLoop::runReady(const std::vector<ReadyFd>& readyFds) {
    // Every watch of a ready descriptor that wants what it is ready for, in
    // the order the watches were made. A broken descriptor (an error, a hang-up)
    // is ready for everything: each watch then finds out for itself.
    std::vector<uint64_t> ids = std::exchange(spareIds_, {});
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, watch] : watches_) {
            const auto ready = std::find_if(readyFds.begin(), readyFds.end(),
                                            [fd = watch.fd](const ReadyFd& r) { return r.fd == fd; });
            if (ready == readyFds.end()) {
                continue;
            }
            const uint32_t wanted = watch.events == EPOLLOUT ? uint32_t{EPOLLOUT} : ~uint32_t{EPOLLOUT};
            if ((ready->events & (wanted | EPOLLERR | EPOLLHUP)) != 0) {
                ids.push_back(id);
            }
        }
    }
    int ran = 0;
    for (const uint64_t id : ids) {
        std::shared_ptr<std::function<void()>> callback;
        {
            std::lock_guard lock(mutex_);
            const auto found = watches_.find(id);
            if (found == watches_.end()) {
                continue;  // cancelled by an earlier callback of this pass
            }
            callback = found->second.callback;
        }
        (*callback)();
        ++ran;
    }
    ids.clear();
    spareIds_ = std::move(ids);
    return ran;
}

double PollEventLoop::waitLimit(double maxWaitSeconds) const {
    std::lock_guard lock(mutex_);
    // A quit ends the wait before it starts: it may have been asked by this
    // turn's own work, which does not wake the loop.
    if (!posted_.empty() || quit_) {
        return 0;
    }
    return std::min(std::max(maxWaitSeconds, 0.0), nextDueLocked());
}

double PollEventLoop::nextDueLocked() const {
    double wait = std::numeric_limits<double>::infinity();
    const double now = clock_.uptime();
    for (const auto& d : delayed_) {
        wait = std::min(wait, std::max(d.due - now, 0.0));
    }
    for (const auto& [id, timer] : timers_) {
        wait = std::min(wait, std::max(timer.due - now, 0.0));
    }
    return wait;
}

int PollEventLoop::runOnce(double maxWaitSeconds) {
    struct Running {
        std::atomic<std::thread::id>& runner;
        const std::thread::id outer = runner.exchange(std::this_thread::get_id());
        ~Running() { runner.store(outer); }
    } running{runner_};
    using Steady = std::chrono::steady_clock;

    // Work that is already due runs before we wait for anything.
    auto started = Steady::now();
    int ran = runDue();

    const double wait = waitLimit(maxWaitSeconds);
    const int timeoutMs =
        std::isinf(wait) ? -1 : static_cast<int>(std::ceil(std::min(wait, 3600.0) * 1000.0));
    auto worked = Steady::now() - started;
    std::array<epoll_event, 16> events{};
    int ready = epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
    started = Steady::now();
    if (ready < 0) {
        ready = 0;  // EINTR: what is due runs below, and the caller waits again
    }
    std::vector<ReadyFd> readyFds = std::exchange(spareReadyFds_, {});
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events[static_cast<size_t>(i)];
        if (event.data.fd == wakeFd_) {
            uint64_t drained = 0;
            (void)!read(wakeFd_, &drained, sizeof drained);
            continue;
        }
        readyFds.push_back(ReadyFd{event.data.fd, event.events});
    }
    ran += runReady(readyFds);
    readyFds.clear();
    spareReadyFds_ = std::move(readyFds);
    ran += runDue();
    endTurn(worked + (Steady::now() - started));
    return ran;
}

void PollEventLoop::endTurn(std::chrono::steady_clock::duration worked) {
    const double seconds = std::chrono::duration<double>(worked).count();
    longestTurn_ = std::max(longestTurn_, seconds);
    if (reportTurn_ && seconds > reportAbove_) {
        reportTurn_(seconds);
    }
}

void PollEventLoop::reportTurnsLongerThan(double seconds, std::function<void(double)> report) {
    reportAbove_ = seconds;
    reportTurn_ = std::move(report);
}

bool PollEventLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    // Real time, not the injected clock: a test clock that stands still must not keep the timeout
    // from arriving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return done();
        }
        // Waits in slices of at most 50 ms, because what done() looks at may change without waking
        // the loop.
        runOnce(std::min(left, 0.05));
    }
    return true;
}

void PollEventLoop::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) {
                // Lowered as it is consumed, so the loop can be run again afterwards.
                quit_ = false;
                return;
            }
        }
        runOnce(std::numeric_limits<double>::infinity());
    }
}

void PollEventLoop::quit() {
    {
        // Set before the eventfd is written, so run() finds the flag when the write ends its wait.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    // Always: the loop's own work may ask for the end just before it waits.
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
}

} // namespace lumenkey
