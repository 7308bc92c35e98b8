#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumenkey {

// How a wait with a deadline ended.
enum class DeadlineOutcome {
    done,         // the work finished in time
    timedOut,     // the deadline passed first
    interrupted,  // the interrupt fd became readable first (a quit signal)
};

namespace detail {

// Becomes readable once `signal` is called; owns its eventfd.
class DoneSignal {
public:
    DoneSignal();
    ~DoneSignal();
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;
    void signal();
    // Waits until signalled, `seconds` pass, `interruptFd` (if >= 0) is
    // readable or a quit signal is pending (QuitSignals).
    DeadlineOutcome wait(double seconds, int interruptFd) const;

private:
    int fd_ = -1;
};

// Names the calling thread "Lumenkey.wait" (seen in ps and in tests).
void nameWaitThread();

} // namespace detail

// Runs `work` on a thread of its own and waits at most `seconds` for its result,
// or until `interruptFd` (-1: none) becomes readable or a quit signal comes.
// For calls that may block forever, such as a connection to a display server
// that accepts but never answers: the caller moves on when the time is up. A call given up on keeps its
// thread until it returns (if ever); its late result is handed to `dispose` on
// that thread, so nothing it opened is leaked.
template <typename T>
std::pair<DeadlineOutcome, std::optional<T>> callWithDeadline(double seconds, int interruptFd,
                                                              std::function<T()> work,
                                                              std::function<void(T&)> dispose = {}) {
    struct Shared {
        std::mutex mutex;
        std::optional<T> result;
        bool abandoned = false;
        std::function<void(T&)> dispose;
        detail::DoneSignal done;
    };
    auto shared = std::make_shared<Shared>();
    shared->dispose = std::move(dispose);
    std::thread([shared, work = std::move(work)]() mutable {
        detail::nameWaitThread();
        T value = work();
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) {
            if (shared->dispose) {
                shared->dispose(value);
            }
            return;
        }
        shared->result.emplace(std::move(value));
        shared->done.signal();
    }).detach();

    const DeadlineOutcome outcome = shared->done.wait(seconds, interruptFd);
    std::lock_guard lock(shared->mutex);
    if (shared->result) {
        // Finished, even if the deadline or the interrupt came at the same moment.
        return {DeadlineOutcome::done, std::move(shared->result)};
    }
    shared->abandoned = true;
    return {outcome == DeadlineOutcome::done ? DeadlineOutcome::timedOut : outcome, std::nullopt};
}

} // namespace lumenkey
