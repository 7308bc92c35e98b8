#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumenkey {

// Raised by one thread to end another thread's sleep early
// (Sleeper::sleepUnlessWoken). It stays raised until a sleeper takes it, so a
// raise that comes just before the sleep still ends it.
class WakeSignal {
public:
    void raise();
    // Lowers the signal; true when it was raised.
    bool take();
    bool raised() const;

    // For sleepers on real time: waits up to `seconds` for the signal, then
    // lowers it. True when it was raised.
    bool waitFor(double seconds);

    // For sleepers that wait on a condition of their own: `notify` is called
    // after every raise until it is replaced (an empty function removes it).
    void setListener(std::function<void()> notify);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
    std::function<void()> listener_;
};

} // namespace lumenkey
