#pragma once

#include "platform/linux/SdBusHandles.h"
#include "platform/Log.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumenkey {

// The program's connection to the session bus (sd-bus), driven by the main
// loop: incoming messages are read and dispatched when the socket turns
// readable, outgoing ones that did not fit into the socket are written on a
// later turn, and method-call timeouts fire from a delayed task. Main thread only.
//
// Code that uses the connection outside a dispatch (a synchronous call, a
// signal sent from a timer) calls processSoon(): a synchronous call may have
// read other messages into the connection's queue, where the socket no longer
// shows them, and a send may have left part of a message queued.
class BusConnection {
public:
    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus). Null, with `problem` saying why, when there is none.
    static std::unique_ptr<BusConnection> openSession(MainQueue& mainQueue, Logger& logger, std::string& problem);

    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* get() const { return bus_.get(); }
    MainQueue& mainQueue() const { return mainQueue_; }
    // This connection's unique name (":1.42"); empty once the connection is lost.
    std::string uniqueName() const;

    // Reads, dispatches and writes what is pending on a coming turn of the loop.
    void processSoon();

    // Called (from inside the connection's own processing: the connection is
    // not to be destroyed there) when the bus closed the connection, with the
    // error; instead of the line saying the program's controls over the bus
    // are off, for a connection that serves something else (the tray).
    void setOnLost(std::function<void(int error)> onLost) { onLost_ = std::move(onLost); }

private:
    BusConnection(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger);
    void process();
    void armTimeout();
    void lose(int error);

    linux_platform::SdBus bus_;
    MainQueue& mainQueue_;
    Logger& logger_;
    std::unique_ptr<Cancellable> watch_;
    bool lost_ = false;
    bool processPosted_ = false;
    uint64_t armedTimeout_ = UINT64_MAX;  // CLOCK_MONOTONIC µs of the pending timeout task
    std::function<void(int error)> onLost_;
    Lifetime life_;  // for work posted to the main queue
};

} // namespace lumenkey
