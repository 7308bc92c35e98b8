#pragma once

// What a panel's StatusNotifierWatcher says, asked over a bus of a test's own
// as any client would: whether a host (the panel's tray) is there, and which
// items it lists ("<bus name>/<object path>"). Empty or false when the watcher
// does not answer within a second.

#include "tests/support/BusClient.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace lumenkey::testing {

inline constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kTrayWatcherPath = "/StatusNotifierWatcher";

inline linux_platform::SdBus connectForOneSecond(const std::string& address) {
    linux_platform::SdBus bus = connectToBus(address);
    if (bus) {
        sd_bus_set_method_call_timeout(bus.get(), 1'000'000);
    }
    return bus;
}

// Whether `name` has an owner on the bus.
inline bool nameOwnedOn(const std::string& busAddress, const std::string& name) {
    const linux_platform::SdBus bus = connectForOneSecond(busAddress);
    return bus && sd_bus_get_name_creds(bus.get(), name.c_str(), 0, nullptr) >= 0;
}

inline bool trayHostRegistered(const std::string& busAddress) {
    const linux_platform::SdBus bus = connectForOneSecond(busAddress);
    if (!bus) {
        return false;
    }
    linux_platform::SdBusError error;
    int registered = 0;
    return sd_bus_get_property_trivial(bus.get(), kTrayWatcher, kTrayWatcherPath, kTrayWatcher,
                                       "IsStatusNotifierHostRegistered", error.get(), 'b', &registered) >= 0 &&
           registered != 0;
}

inline std::vector<std::string> trayItemsRegistered(const std::string& busAddress) {
    const linux_platform::SdBus bus = connectForOneSecond(busAddress);
    if (!bus) {
        return {};
    }
    linux_platform::SdBusError error;
    char** items = nullptr;
    if (sd_bus_get_property_strv(bus.get(), kTrayWatcher, kTrayWatcherPath, kTrayWatcher,
                                 "RegisteredStatusNotifierItems", error.get(), &items) < 0) {
        return {};
    }
    std::vector<std::string> names;
    for (char** item = items; item != nullptr && *item != nullptr; ++item) {
        names.emplace_back(*item);
        std::free(*item);
    }
    std::free(items);
    return names;
}

} // namespace lumenkey::testing
