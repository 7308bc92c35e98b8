#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace lumenkey {

// Runs blocks one at a time, in arrival order, each on the thread of the
// caller, which waits for its turn and gets the block's result. No thread of its
// own: a block handed to an idle queue runs at once, without a hand-over to
// another thread and back; one handed in while another runs waits until every
// block that came before it has finished. A block must not call `sync` on its
// own queue (isCurrent tells).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename F>
    auto sync(F&& block) -> std::invoke_result_t<F&> {
        const Turn turn(*this);
        return block();
    }

    const std::string& label() const { return label_; }

    // True when called from a block running on this queue.
    bool isCurrent() const;

    // Callers waiting for their turn (for tests and diagnostics).
    std::size_t waiting() const;

private:
    // The caller's turn, from waiting for it to the block's end (a block that
    // throws ends it too).
    class Turn {
    public:
        explicit Turn(SerialQueue& queue) : queue_(queue) { queue_.beginTurn(); }
        ~Turn() { queue_.endTurn(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SerialQueue& queue_;
    };

    void beginTurn();
    void endTurn();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable turnEnded_;
    uint64_t nextTicket_ = 0;  // the ticket the next caller draws
    uint64_t serving_ = 0;     // the ticket whose block may run
    std::size_t waiting_ = 0;
    // The thread running a block, none between blocks.
    std::atomic<std::thread::id> owner_{};
};

} // namespace lumenkey
