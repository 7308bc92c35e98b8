#pragma once

#include "platform/linux/SdBusHandles.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumenkey::linux_platform {

// An sd-bus connection as a source of the main loop, driven the way
// sd_bus_attach_event drives one on sd-event: its descriptor is watched for
// what sd_bus_get_events asks (reading, and writing while output waits in the
// connection's queue), a timer follows sd_bus_get_timeout (method calls'
// timeouts, the authentication's), and sd_bus_process runs until it has
// nothing left — at most a batch of messages a turn, the rest on the next, so
// that no peer's flood holds the loop. Main thread only.
//
// The attachment owns the connection. Destroying it cancels its watches and
// timer at once and closes the connection, also from inside one of the
// connection's own callbacks (a reply handler that ends what it served): the
// dispatch running then finishes without touching it.
//
// Code that uses the connection outside a dispatch (a synchronous call, a
// message sent from a timer) calls processSoon(): a synchronous call may have
// read other messages into the connection's queue, where the descriptor no
// longer shows them, and a send may have left part of a message queued.
class SdBusAttachment {
public:
    // `onLost` runs (on the main thread, from inside the connection's own
    // processing) when the connection broke, with the error; the attachment
    // may be destroyed there.
    SdBusAttachment(SdBus bus, MainQueue& mainQueue, std::function<void(int error)> onLost);
    ~SdBusAttachment();
    SdBusAttachment(const SdBusAttachment&) = delete;
    SdBusAttachment& operator=(const SdBusAttachment&) = delete;

    sd_bus* get() const { return bus_.get(); }
    MainQueue& mainQueue() const { return mainQueue_; }
    // The connection broke: nothing is read or written on it again.
    bool lost() const { return lost_; }

    // Reads, dispatches and writes what is pending on a coming turn of the loop.
    void processSoon();

private:
    void process();
    // Watches and times what the connection asks for now.
    void rearm();
    void lose(int error);

    SdBus bus_;
    MainQueue& mainQueue_;
    std::function<void(int error)> onLost_;
    std::unique_ptr<Cancellable> readable_;
    std::unique_ptr<Cancellable> writable_;  // while output waits
    std::unique_ptr<Cancellable> timeout_;
    uint64_t timeoutDue_ = UINT64_MAX;  // CLOCK_MONOTONIC µs `timeout_` runs at
    std::unique_ptr<Cancellable> soon_;  // processSoon's turn
    bool lost_ = false;
    Lifetime life_;
};

} // namespace lumenkey::linux_platform
