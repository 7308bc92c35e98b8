#pragma once

#include <string>
#include <vector>

namespace lumenkey {

// What is known of the application whose window has the focus: the names a
// rule may match — an X11 window's WM_CLASS instance and class, a Wayland
// window's app id. No names: no window has the focus, or it says nothing of
// itself.
struct FocusedApplication {
    std::vector<std::string> names;

    bool operator==(const FocusedApplication&) const = default;
};

} // namespace lumenkey
