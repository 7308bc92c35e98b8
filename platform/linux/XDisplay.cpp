#include "platform/linux/XDisplay.h"

#include "platform/Deadline.h"

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace lumenkey::linux_platform {

void nameXAuthorityFileOnce() {
    const char* named = std::getenv("XAUTHORITY");
    const char* home = std::getenv("HOME");
    if (named != nullptr || home == nullptr) {
        return;  // libXau reads the variable, or gives up before its buffer
    }
    const std::string file = std::string(home) + "/.Xauthority";
    // setenv copies the text, so the local string may go. With HOME=/home/u the variable becomes
    // /home/u/.Xauthority.
    setenv("XAUTHORITY", file.c_str(), 0);
}

void XDisplayClose::operator()(_XDisplay* display) const { XCloseDisplay(display); }

void XcbDisconnect::operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }

namespace {

DisplayOpening::Outcome outcomeOf(DeadlineOutcome outcome, bool opened) {
    switch (outcome) {
    case DeadlineOutcome::done:
        // The connect call itself ended in time, so a null connection here means it failed.
        return opened ? DisplayOpening::Outcome::opened : DisplayOpening::Outcome::refused;
    case DeadlineOutcome::timedOut:
        return DisplayOpening::Outcome::noAnswer;
    case DeadlineOutcome::interrupted:
        break;
    }
    return DisplayOpening::Outcome::interrupted;
}

} // namespace

// The name is captured by value because an attempt given up on can outlive this call and the
// caller's string.
DisplayOpening openDisplayWithin(const std::string& name, double seconds, int interruptFd) {
    // XOpenDisplay reads the server's connection reply, so an open display is a
    // server that has answered once.
    auto [outcome, display] = callWithDeadline<Display*>(
        seconds, interruptFd, [name] { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); },
        [](Display*& late) {
            if (late != nullptr) {
                XCloseDisplay(late);
            }
        });
    DisplayOpening opening;
    if (display) {
        opening.display.reset(*display);
    }
    opening.outcome = outcomeOf(outcome, opening.display != nullptr);
    return opening;
}

int screenOfDisplay() {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        screen = 0;
    }
    std::free(host);
    return screen;
}

XcbOpening connectXcbWithin(const std::string& name, double seconds, int interruptFd,
                            std::function<void(XcbConnection late)> onLateEnd) {
    // xcb_connect reads the server's connection reply, as XOpenDisplay does.
    auto [outcome, connection] = callWithDeadline<xcb_connection_t*>(
        seconds, interruptFd,
        [name]() -> xcb_connection_t* {
            xcb_connection_t* c = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
            if (c != nullptr && xcb_connection_has_error(c) != 0) {
                xcb_disconnect(c);
                return nullptr;
            }
            return c;
        },
        [onLateEnd = std::move(onLateEnd)](xcb_connection_t*& late) {
            XcbConnection connection(late);
            if (onLateEnd) {
                onLateEnd(std::move(connection));
            }
        });
    XcbOpening opening;
    if (connection) {
        opening.connection.reset(*connection);
    }
    opening.outcome = outcomeOf(outcome, opening.connection != nullptr);
    return opening;
}

} // namespace lumenkey::linux_platform
