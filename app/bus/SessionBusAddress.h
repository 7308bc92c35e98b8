#pragma once

// Header only: the program and lumenkeyctl (which links nothing of ours) share it.

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lumenkey {

// Whether this session names a session bus: DBUS_SESSION_BUS_ADDRESS, or the
// per-user bus socket in XDG_RUNTIME_DIR.
inline bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// Keeps libdbus from starting a session bus of its own through the X display
// (dbus-launch --autolaunch) when the session names none: that waits for good on
// an X server that does not answer, and leaves a stray bus behind.
inline void preventSessionBusAutolaunch() {
    if (!sessionBusConfigured()) {
        // An address libdbus cannot use: connecting fails at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
}

} // namespace lumenkey
