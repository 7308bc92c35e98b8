#pragma once

namespace lumenkey {

// The StatusNotifierItem tray's watcher on the session bus.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
// The bus's announcement that the watcher's name changed hands (a panel
// started, ended or restarted), as a match rule.
inline constexpr const char* kStatusNotifierWatcherOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

} // namespace lumenkey
