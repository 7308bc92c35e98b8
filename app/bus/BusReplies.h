#pragma once

#include "platform/linux/SdBusHandles.h"

#include <string>

namespace lumenkey {

// Replies with an error of the given name and message. Returns 1: the call is
// answered (a reply that cannot be sent leaves nothing else to do).
inline int replyError(sd_bus_message* call, const char* name, const std::string& message) {
    linux_platform::SdBusError error;
    sd_bus_error_set(error.get(), name, message.c_str());
    (void)sd_bus_reply_method_error(call, error.get());
    return 1;
}

} // namespace lumenkey
