#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumenkey {

namespace bus {
// The bus daemon itself: its name, which is also its interface, and its object.
inline constexpr const char* kDaemon = "org.freedesktop.DBus";
inline constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
} // namespace bus

// Asks the bus daemon a question about one name (GetNameOwner, NameHasOwner,
// GetConnectionUnixProcessID, ...) and reads its one answer, of type `T`:
// std::string, uint32_t or bool. nullopt when the call or the reading fails.
// A synchronous call: it may read other messages into the connection's queue.
template <typename T>
std::optional<T> askBusDaemon(sd_bus* bus, const char* method, const std::string& name);

extern template std::optional<std::string> askBusDaemon(sd_bus*, const char*, const std::string&);
extern template std::optional<uint32_t> askBusDaemon(sd_bus*, const char*, const std::string&);
extern template std::optional<bool> askBusDaemon(sd_bus*, const char*, const std::string&);

} // namespace lumenkey
