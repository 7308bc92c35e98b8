#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace lumenkey::ctl {

// Ends the client with a message when the session bus has not answered within
// `limit`: a bus that takes the connection and never answers would otherwise
// hold it in libdbus's blocking calls, which nothing can interrupt. disarm()
// once the bus has answered.
class BusAnswerDeadline {
public:
    explicit BusAnswerDeadline(std::chrono::seconds limit)
        : watcher_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr,
                               "lumenkeyctl: the session bus does not answer (waited %lld seconds); Lumenkey's "
                               "controls need a working one\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~BusAnswerDeadline() {
        disarm();
        watcher_.join();
    }
    BusAnswerDeadline(const BusAnswerDeadline&) = delete;
    BusAnswerDeadline& operator=(const BusAnswerDeadline&) = delete;

    void disarm() {
        {
            const std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::thread watcher_;  // last: starts once the members above exist
};

} // namespace lumenkey::ctl
