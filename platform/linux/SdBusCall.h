#pragma once

#include "platform/linux/SdBusHandles.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumenkey::linux_platform {

// One method call out, answered when the connection is next processed (on the
// main loop, for an attached connection): with the reply, or with the error
// reply sd-bus makes when the call's time is up or the connection broke.
// Destroying the call cancels it; its answer then never comes. A call sent
// outside the connection's own processing is followed by processSoon() on
// its attachment, which then times it.
class SdBusCall {
public:
    using Then = std::function<void(sd_bus_message* reply)>;

    // Sends `call`, which times out after `timeoutMicroseconds` (0: the
    // connection's own). Null, with the negative errno in `error`, when it
    // could not be sent.
    static std::unique_ptr<SdBusCall> send(sd_bus* bus, sd_bus_message* call, uint64_t timeoutMicroseconds, Then then,
                                           int& error);

    ~SdBusCall() = default;
    SdBusCall(const SdBusCall&) = delete;
    SdBusCall& operator=(const SdBusCall&) = delete;

    // The answer came (and was handed on): the call may be let go.
    bool answered() const { return !then_; }

private:
    explicit SdBusCall(Then then) : then_(std::move(then)) {}
    static int onReply(sd_bus_message* reply, void* self, sd_bus_error* error);

    Then then_;
    SdBusSlot slot_;
};

} // namespace lumenkey::linux_platform
