#include "app/profiles/FocusWatch.h"
#include "app/profiles/linux/SwayFocusWatch.h"
#include "app/profiles/linux/X11ActiveWindowWatch.h"

#include <cstdlib>

namespace lumenkey {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

FocusWatchOpening openFocusWatch(MainQueue& mainQueue, FocusWatchCallbacks callbacks) {
    FocusWatchOpening opening;
    if (const std::string sway = environment("SWAYSOCK"); !sway.empty()) {
        opening.watch = SwayFocusWatch::open(sway, mainQueue, std::move(callbacks));
        if (!opening.watch) {
            opening.problem = "sway's IPC socket does not answer";
        }
        return opening;
    }
    // A Wayland desktop other than sway keeps its windows to itself; its
    // Xwayland server would name X11 applications only.
    if (!environment("WAYLAND_DISPLAY").empty()) {
        opening.problem = "not available on this desktop";
        return opening;
    }
    if (environment("DISPLAY").empty()) {
        opening.problem = "no desktop";
        return opening;
    }
    opening.watch = X11ActiveWindowWatch::open({}, mainQueue, std::move(callbacks));
    if (!opening.watch) {
        opening.problem = "the X display does not answer";
    }
    return opening;
}

} // namespace lumenkey
