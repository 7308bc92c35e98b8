#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey {

// A connection of the program's own to the display the tray mode runs on (the
// Wayland compositor, or the X server), held while no window is open, so that
// the end of the desktop ends the program even before any toolkit is loaded:
// `onLost` runs once, on the main loop, when the server closes it.
class DisplayConnectionWatch {
public:
    enum class Kind { wayland, x11 };

    // Null when the display cannot be reached now (the start-up probe just
    // reached it, so that is rare).
    static std::unique_ptr<DisplayConnectionWatch> open(Kind kind, MainQueue& mainQueue, std::function<void()> onLost);
    ~DisplayConnectionWatch();
    DisplayConnectionWatch(const DisplayConnectionWatch&) = delete;
    DisplayConnectionWatch& operator=(const DisplayConnectionWatch&) = delete;

private:
    struct Connection;
    DisplayConnectionWatch(std::unique_ptr<Connection> connection, MainQueue& mainQueue, std::function<void()> onLost);
    void onReadable();

    std::unique_ptr<Connection> connection_;
    std::function<void()> onLost_;
    std::unique_ptr<Cancellable> watch_;
    bool lost_ = false;
};

} // namespace lumenkey
