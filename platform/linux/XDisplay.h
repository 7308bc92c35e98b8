#pragma once

#include <memory>
#include <functional>
#include <string>

// Xlib's display type, declared here so that headers need not pull in Xlib's
// macros (None, Bool, Status, ...).
struct _XDisplay;
struct xcb_connection_t;

namespace lumenkey::linux_platform {

struct XDisplayClose {
    void operator()(_XDisplay* display) const;  // XCloseDisplay
};
// One open connection to an X server.
using XDisplay = std::unique_ptr<_XDisplay, XDisplayClose>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const;  // xcb_disconnect
};
// One connection to an X server. XCB reports a lost connection as a state of
// the connection instead of ending the process, so nothing has to be called on
// a broken one except the disconnect.
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Every X connection (ours on their threads, Qt's, libX11's) looks up the
// authority file through libXau, which, when XAUTHORITY is unset, builds the
// name $HOME/.Xauthority in one static buffer it frees and rewrites without a
// lock: two connections opened at once can read a freed or half-written name,
// find no cookie and be turned away by a healthy server. Naming that same file
// in XAUTHORITY makes libXau return the variable and never touch the buffer.
// Call once at the start of main, before any thread exists (setenv).
void nameXAuthorityFileOnce();

// How long start-up waits for an X server (or a Wayland compositor) to answer.
// A server that accepts connections but never answers (stopped, wedged) would
// otherwise hold the program forever.
constexpr double kDisplayAnswerSeconds = 4.0;

struct DisplayOpening {
    enum class Outcome {
        opened,       // `display` is set
        refused,      // no server, or it turned us away
        noAnswer,     // it did not answer within the deadline
        interrupted,  // the interrupt fd became readable first
    };
    Outcome outcome = Outcome::refused;
    XDisplay display;
};

// Opens the X display `name` (empty: the one $DISPLAY names), waiting at most
// `seconds` for the server's answer or until `interruptFd` (-1: none; e.g. a
// signalfd for SIGINT/SIGTERM) is readable. A connection given up on is closed
// by its own thread if the server ever answers.
DisplayOpening openDisplayWithin(const std::string& name, double seconds, int interruptFd = -1);

// The screen number that $DISPLAY names (":0.1" is 1), 0 when it names none.
int screenOfDisplay();

struct XcbOpening {
    DisplayOpening::Outcome outcome = DisplayOpening::Outcome::refused;
    XcbConnection connection;  // set when opened
};
// The same for an XCB connection. `onLateEnd`, when given, is called (on the
// attempt's own thread) once an attempt given up on finally ends, with the
// connection it made (null when it failed) to keep or let go; without it, a
// late connection is closed.
XcbOpening connectXcbWithin(const std::string& name, double seconds, int interruptFd = -1,
                            std::function<void(XcbConnection late)> onLateEnd = {});

} // namespace lumenkey::linux_platform
