#include "platform/linux/SdBusCall.h"

namespace lumenkey::linux_platform {

std::unique_ptr<SdBusCall> SdBusCall::send(sd_bus* bus, sd_bus_message* call, uint64_t timeoutMicroseconds, Then then,
                                           int& error) {
    std::unique_ptr<SdBusCall> sent(new SdBusCall(std::move(then)));
    sd_bus_slot* slot = nullptr;
    error = sd_bus_call_async(bus, &slot, call, &SdBusCall::onReply, sent.get(), timeoutMicroseconds);
    if (error < 0) {
        return nullptr;
    }
    sent->slot_.reset(slot);
    return sent;
}

int SdBusCall::onReply(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
    // Taken out first: what it does may end this call (sd-bus holds the slot
    // while its callback runs).
    Then then = std::move(static_cast<SdBusCall*>(self)->then_);
    static_cast<SdBusCall*>(self)->then_ = nullptr;
    if (then) {
        then(reply);
    }
    return 0;
}

} // namespace lumenkey::linux_platform
