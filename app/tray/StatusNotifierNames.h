#pragma once

namespace lumenkey {

// The StatusNotifierItem tray's watcher on the session bus.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

} // namespace lumenkey
