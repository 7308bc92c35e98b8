#pragma once

namespace lumenkey::linux_input::logind {

// logind's names on the system bus.
inline constexpr const char* kService = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kSession = "org.freedesktop.login1.Session";
inline constexpr const char* kSeat = "org.freedesktop.login1.Seat";
inline constexpr const char* kUser = "org.freedesktop.login1.User";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The path logind gives for "none" (no seat, no display session).
inline constexpr const char* kNoObject = "/";

} // namespace lumenkey::linux_input::logind
