#pragma once

#include "app/profiles/FocusedApplication.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey {

// Follows which application has the focus, on the main loop. Destroying the
// watch stops it; nothing is called after that.
class FocusWatch {
public:
    virtual ~FocusWatch() = default;
};

struct FocusWatchCallbacks {
    // The application in front changed (called at once with the first one known).
    std::function<void(const FocusedApplication&)> changed;
    // The desktop's connection ended; the watch says nothing more.
    std::function<void()> lost;
};

struct FocusWatchOpening {
    std::unique_ptr<FocusWatch> watch;  // null: see `problem`
    std::string problem;                // why the focus cannot be followed here
};

// The watch this session offers: sway's IPC where SWAYSOCK names its socket,
// the X server's EWMH active window in an X11 session. Other Wayland
// desktops tell no program which window is in front.
FocusWatchOpening openFocusWatch(MainQueue& mainQueue, FocusWatchCallbacks callbacks);

} // namespace lumenkey
