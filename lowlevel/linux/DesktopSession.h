#pragma once

#include <string_view>

namespace lumenkey::linux_input {

// The kind of graphical session the program runs in, which decides what its X
// display can hear: in an X11 session the X server sees every key; in a Wayland
// session $DISPLAY names Xwayland, which sees only keys typed into X11
// applications.
enum class DesktopSession { x11, wayland, none };

// From XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY. The session type decides
// when it says "x11" or "wayland"; otherwise (unset, "tty" for a compositor
// started from a console, "unspecified") the displays named do.
DesktopSession desktopSessionFrom(std::string_view sessionType, std::string_view waylandDisplay,
                                  std::string_view x11Display);

// The same from this process's environment.
DesktopSession currentDesktopSession();

} // namespace lumenkey::linux_input
