#pragma once

#include "platform/linux/SdBusHandles.h"

#include <chrono>
#include <memory>
#include <string>

namespace lumenkey::ctl {

// What came back for one call: a reply, an error reply, or nothing in time.
struct BusAnswer {
    linux_platform::SdBusMessage reply;  // the reply; null for an error or nothing
    std::string errorName;               // an error reply's name, or empty
    std::string errorMessage;            // its message, or what went wrong
    bool timedOut = false;               // nothing came within the call's time

    explicit operator bool() const { return reply != nullptr; }
};

// The client's connection to the session bus (sd-bus). Every call waits for its
// answer with a deadline of its own, the connection's start (authentication and
// Hello) included: a bus that takes the connection and never answers holds the
// client no longer than that.
class CtlBus {
public:
    // Connects to the session bus: $DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus. Null, with `problem` saying why in words a user
    // can act on, when there is none.
    static std::unique_ptr<CtlBus> openSession(std::string& problem);

    sd_bus* get() const { return bus_.get(); }

    // A new method call to `destination` that never starts a service.
    linux_platform::SdBusMessage newCall(const char* destination, const char* path, const char* interface,
                                         const char* member);
    // Sends `call` and waits at most `limit` for its answer.
    BusAnswer call(sd_bus_message* call, std::chrono::milliseconds limit);
    // Reads and dispatches what arrives (replies, signals to matches) until
    // `done` returns true, `limit` has passed or the connection failed.
    enum class Wait { done, timedOut, failed };
    template <typename Done>
    Wait runUntil(Done done, std::chrono::milliseconds limit);

private:
    // Closed without flushing: every call has had its answer by then, and a
    // flush would wait on a bus that never answered.
    struct Close {
        void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
    };
    using Bus = std::unique_ptr<sd_bus, Close>;

    explicit CtlBus(Bus bus) : bus_(std::move(bus)) {}
    // One round of reading, else waiting until something arrives or `deadline`.
    Wait step(std::chrono::steady_clock::time_point deadline);

    Bus bus_;
};

template <typename Done>
CtlBus::Wait CtlBus::runUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (const Wait wait = step(deadline); wait != Wait::done) {
            return done() ? Wait::done : wait;
        }
    }
    return Wait::done;
}

} // namespace lumenkey::ctl
