#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lumenkey {

// Raised by one thread to end another thread's sleep early
// (Sleeper::sleepUnlessWoken). It stays raised until a sleeper takes it, so a
// raise that comes just before the sleep still ends it.
//
// A sleep on real time (waitFor) is one futex wait on the signal's own word:
// no lock is taken or handed back around it, so a sleep that runs out costs a
// single system call, and a raise costs one only while someone sleeps.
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
    std::atomic<uint32_t> raised_{0};    // the futex word: 1 while raised
    std::atomic<uint32_t> sleepers_{0};  // threads in waitFor
    std::mutex listenerMutex_;
    std::function<void()> listener_;
};

} // namespace lumenkey
