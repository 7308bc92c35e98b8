/*
 * Picks the kind of graphical session from three environment values; an unset variable is treated
 * like an empty one.
 */
#include "lowlevel/linux/DesktopSession.h"

#include <cstdlib>

namespace lumenkey::linux_input {

DesktopSession desktopSessionFrom(std::string_view sessionType, std::string_view waylandDisplay,
                                  std::string_view x11Display) {
    if (sessionType == "x11") {
        return DesktopSession::x11;
    }
    // Tested before the X11 display because a Wayland session usually names both: "tty" with
    // "wayland-0" and ":0" gives wayland.
    if (sessionType == "wayland" || !waylandDisplay.empty()) {
        return DesktopSession::wayland;
    }
    return x11Display.empty() ? DesktopSession::none : DesktopSession::x11;
}

DesktopSession currentDesktopSession() {
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string_view(value != nullptr ? value : "");
    };
    return desktopSessionFrom(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY"));
}

} // namespace lumenkey::linux_input
