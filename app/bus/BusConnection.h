#pragma once

#include "platform/linux/SdBusAttachment.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey {

// The program's connection to the session bus (sd-bus), attached to the main
// loop as every bus connection is (SdBusAttachment): incoming messages are
// dispatched when the socket turns readable, outgoing ones that did not fit
// into the socket are written once it has room, method-call timeouts fire from
// the connection's own timer. Main thread only.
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
    // A connection made and started elsewhere (one end of a peer-to-peer
    // socket, a process of the program's own at the other), driven as the
    // session bus's.
    static std::unique_ptr<BusConnection> adopt(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger);

    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* get() const { return attachment_.get(); }
    MainQueue& mainQueue() const { return attachment_.mainQueue(); }
    // This connection's unique name (":1.42"); empty once the connection is lost.
    std::string uniqueName() const;

    // Reads, dispatches and writes what is pending on a coming turn of the loop.
    void processSoon() { attachment_.processSoon(); }

    // Called (from inside the connection's own processing; the connection may
    // be destroyed there) when the bus closed the connection, with the error;
    // instead of the line saying the program's controls over the bus are off,
    // for a connection that serves something else (the tray).
    void setOnLost(std::function<void(int error)> onLost) { onLost_ = std::move(onLost); }

private:
    BusConnection(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger);
    void lose(int error);

    Logger& logger_;
    std::function<void(int error)> onLost_;
    linux_platform::SdBusAttachment attachment_;
};

} // namespace lumenkey
