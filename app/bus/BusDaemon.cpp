/*
 * Sends the bus daemon a method call with one string argument and turns the single value of its
 * answer into an optional. The branch for `T` is picked at compile time, and the three
 * instantiations at the end are what callers link against, since the body is not in the header.
 */
#include "app/bus/BusDaemon.h"

#include "platform/linux/SdBusHandles.h"

#include <type_traits>

namespace lumenkey {

template <typename T>
std::optional<T> askBusDaemon(sd_bus* bus, const char* method, const std::string& name) {
    linux_platform::SdBusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, bus::kDaemon, bus::kDaemonPath, bus::kDaemon, method, error.get(), &raw, "s",
                                     name.c_str());
    linux_platform::SdBusMessage reply(raw);
    if (r < 0) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        const char* value = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &value) < 0 || value == nullptr) {
            return std::nullopt;
        }
        // Copied, because `value` points into the message, which goes away with `reply` on return.
        return std::string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        // sd-bus stores a "b" as a full int; a C++ bool here would be overrun.
        int value = 0;
        if (sd_bus_message_read(reply.get(), "b", &value) < 0) {
            return std::nullopt;
        }
        return value != 0;
    } else {
        static_assert(std::is_same_v<T, uint32_t>);
        uint32_t value = 0;
        if (sd_bus_message_read(reply.get(), "u", &value) < 0) {
            return std::nullopt;
        }
        return value;
    }
}

template std::optional<std::string> askBusDaemon(sd_bus*, const char*, const std::string&);
template std::optional<uint32_t> askBusDaemon(sd_bus*, const char*, const std::string&);
template std::optional<bool> askBusDaemon(sd_bus*, const char*, const std::string&);

} // namespace lumenkey
