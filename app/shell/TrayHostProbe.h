#pragma once

namespace lumenkey {

// The StatusNotifierItem tray's watcher on the session bus.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

// Whether this session names a session bus: DBUS_SESSION_BUS_ADDRESS, or the
// per-user bus socket in XDG_RUNTIME_DIR.
bool sessionBusConfigured();

// Keeps libdbus from starting a session bus of its own through the X display
// (dbus-launch --autolaunch) when the session names none: that waits for good on
// an X server that does not answer, and leaves a stray bus behind.
void preventSessionBusAutolaunch();

// A system tray host on this session, asked without any GUI toolkit: the
// StatusNotifierWatcher on the session bus with a host (a panel) registered, or
// an XEmbed tray manager on the X display. Each question waits a few seconds at
// most, and not at all once `interruptFd` (-1: none) is readable.
bool trayHostPresent(int interruptFd);

} // namespace lumenkey
