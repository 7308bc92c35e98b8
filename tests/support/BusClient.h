#pragma once

// A client connection of a test's own to a bus daemon of the test's, as
// another process (a panel, a script) would have: sd-bus, no toolkit.

#include "platform/linux/SdBusHandles.h"

#include <systemd/sd-bus.h>

#include <string>

namespace lumenkey::testing {

// Connected and greeted (Hello), or null.
inline linux_platform::SdBus connectToBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return {};
    }
    linux_platform::SdBus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return {};
    }
    return bus;
}

} // namespace lumenkey::testing
