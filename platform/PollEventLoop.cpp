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

namespace lumenkey {

class PollEventLoop::TimerHandle final : public Cancellable {
public:
    TimerHandle(PollEventLoop& loop, uint64_t id) : loop_(loop), id_(id) {}
    ~TimerHandle() override { loop_.cancelTimer(id_); }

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
    wake();
}

void PollEventLoop::postAfter(double seconds, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        timed_.push_back(Timed{clock_.uptime() + std::max(seconds, 0.0), nextOrder_++, 0, 0, std::move(work)});
    }
    wake();
}

std::unique_ptr<Cancellable> PollEventLoop::scheduleRepeating(double seconds, std::function<void()> tick) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        const double every = seconds > 0 ? seconds : 0.001;
        timed_.push_back(Timed{clock_.uptime() + every, nextOrder_++, every, id, std::move(tick)});
    }
    wake();
    return std::make_unique<TimerHandle>(*this, id);
}

std::unique_ptr<Cancellable> PollEventLoop::watchReadable(int fd, std::function<void()> onReadable) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_[id] = Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
        // Registered once per descriptor, however many watch it; kept between
        // waits, so a wait costs the same whatever the number of descriptors.
        // Added on every watch: a descriptor closed while watched left the
        // kernel's set, and its number may now stand for another (EEXIST when
        // it is the same).
        ++watchersOf_[fd];
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        (void)epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
    wake();
    return std::make_unique<WatchHandle>(*this, id);
}

void PollEventLoop::cancelTimer(uint64_t id) {
    std::lock_guard lock(mutex_);
    timed_.erase(std::remove_if(timed_.begin(), timed_.end(), [id](const Timed& t) { return t.timerId == id; }),
                 timed_.end());
}

void PollEventLoop::cancelWatch(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto watch = watches_.find(id);
    if (watch == watches_.end()) {
        return;
    }
    const int fd = watch->second.fd;
    watches_.erase(watch);
    if (--watchersOf_[fd] == 0) {
        watchersOf_.erase(fd);
        // Fails harmlessly when the descriptor was closed first (the kernel
        // then dropped it already).
        (void)epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
}

size_t PollEventLoop::pendingDelayed() const {
    std::lock_guard lock(mutex_);
    return timed_.size();
}

int PollEventLoop::runOnce(double maxWaitSeconds) {
    int ran = 0;
    struct Running {
        std::atomic<std::thread::id>& runner;
        const std::thread::id outer = runner.exchange(std::this_thread::get_id());
        ~Running() { runner.store(outer); }
    } running{runner_};

    // Work that is already due runs before we wait for anything.
    auto runDue = [&] {
        std::vector<std::function<void()>> posted;
        std::vector<Timed> due;
        {
            std::lock_guard lock(mutex_);
            posted.swap(posted_);
            const double now = clock_.uptime();
            auto split = std::stable_partition(timed_.begin(), timed_.end(),
                                               [now](const Timed& t) { return !(t.due <= now); });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(timed_.end()));
            timed_.erase(split, timed_.end());
            std::sort(due.begin(), due.end(), [](const Timed& a, const Timed& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        }
        for (auto& work : posted) {
            work();
            ++ran;
        }
        for (auto& t : due) {
            if (t.timerId != 0) {
                // Re-arm before calling out: the tick may cancel its own timer.
                Timed next{t.due + t.repeatEvery, 0, t.repeatEvery, t.timerId, t.work};
                {
                    std::lock_guard lock(mutex_);
                    next.order = nextOrder_++;
                    // A late tick does not make up lost ticks: the next one is
                    // the first of its grid still to come.
                    const double now = clock_.uptime();
                    if (!(next.due > now)) {
                        next.due = t.repeatEvery > 0
                                       ? next.due + (std::floor((now - next.due) / t.repeatEvery) + 1) * t.repeatEvery
                                       : now;
                    }
                    timed_.push_back(std::move(next));
                }
                t.work();
            } else {
                t.work();
            }
            ++ran;
        }
    };

    runDue();

    double wait = std::max(maxWaitSeconds, 0.0);
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
            wait = 0;
        }
        const double now = clock_.uptime();
        for (const auto& t : timed_) {
            wait = std::min(wait, std::max(t.due - now, 0.0));
        }
    }
    const int timeoutMs =
        std::isinf(wait) ? -1 : static_cast<int>(std::ceil(std::min(wait, 3600.0) * 1000.0));
    std::array<epoll_event, 16> events{};
    int ready = epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (ready < 0) {
        ready = 0;  // EINTR: what is due runs below, and the caller waits again
    }
    // The callbacks of every watch of a ready descriptor, in the order the
    // watches were made; taken before any runs.
    std::vector<std::shared_ptr<std::function<void()>>> callbacks;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<size_t>(i)].data.fd;
        if (fd == wakeFd_) {
            uint64_t drained = 0;
            (void)!read(wakeFd_, &drained, sizeof drained);
            continue;
        }
        std::lock_guard lock(mutex_);
        for (const auto& [id, watch] : watches_) {
            if (watch.fd == fd) {
                callbacks.push_back(watch.callback);
            }
        }
    }
    for (const auto& callback : callbacks) {
        // The watch may have been cancelled by an earlier callback of this pass.
        bool stillWatched = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, watch] : watches_) {
                if (watch.callback == callback) {
                    stillWatched = true;
                    break;
                }
            }
        }
        if (stillWatched) {
            (*callback)();
            ++ran;
        }
    }

    runDue();
    return ran;
}

bool PollEventLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return done();
        }
        runOnce(std::min(left, 0.05));
    }
    return true;
}

void PollEventLoop::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) {
                quit_ = false;
                return;
            }
        }
        if (host_) {
            std::function<void()> host = std::move(host_);
            host_ = nullptr;
            host();
            continue;
        }
        runOnce(std::numeric_limits<double>::infinity());
    }
}

void PollEventLoop::hostIn(std::function<void()> host) { host_ = std::move(host); }

double PollEventLoop::secondsUntilDue() const {
    std::lock_guard lock(mutex_);
    if (!posted_.empty()) {
        return 0;
    }
    double wait = std::numeric_limits<double>::infinity();
    const double now = clock_.uptime();
    for (const auto& t : timed_) {
        wait = std::min(wait, std::max(t.due - now, 0.0));
    }
    return wait;
}

bool PollEventLoop::quitRequested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void PollEventLoop::quit() {
    {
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
