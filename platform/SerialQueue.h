#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace lumenkey {

// One worker thread that runs blocks one at a time, in arrival order. `sync`
// waits for its block's result. A block must not call `sync` on its own queue.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename F>
    auto sync(F&& block) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        std::packaged_task<Result()> task(std::forward<F>(block));
        auto future = task.get_future();
        enqueue([&task] { task(); });
        return future.get();
    }

    const std::string& label() const { return label_; }

    // True when called from a block running on this queue.
    bool isCurrent() const;

private:
    void enqueue(std::function<void()> work);
    void workerLoop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace lumenkey
