/*
 * Runs trayer on an X display and tells whether a given process has an icon docked in it. The
 * constructor starts the program, then watches the display over its own X connection until some
 * window owns the tray selection. Later queries open a fresh connection and walk the window tree
 * from the root, so no connection is kept between calls.
 */
#include "tests/support/XEmbedPanel.h"

#include "tests/support/Eventually.h"
#include "tests/support/WaylandDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace lumenkey::testing {

namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayClose>;

// Copies the child list out so that Xlib's array can be freed here. A failed query and a window
// without children both give an empty vector.
std::vector<Window> childrenOf(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
        found.assign(children, children + count);
        XFree(children);
    }
    return found;
}

// Gives -1 when the window has no usable _NET_WM_PID, a value no real process id equals.
long pidOf(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32 && items == 1) {
            // Xlib hands out format 32 items as C longs, even where a long has 64 bits, so the
            // data must be read as long and not as a 32-bit integer.
            pid = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return pid;
}

bool isTrayer(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return false;
    }
    const bool trayer = hint.res_class != nullptr && std::strcmp(hint.res_class, "trayer") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return trayer;
}

// Searches depth first and tests only descendants, never `window` itself: docking moves an icon's
// window below the panel's, at a depth that depends on the panel.
bool subtreeHoldsPid(Display* display, Window window, long pid) {
    for (Window child : childrenOf(display, window)) {
        if (pidOf(display, child) == pid || subtreeHoldsPid(display, child, pid)) {
            return true;
        }
    }
    return false;
}

} // namespace

XEmbedPanel::XEmbedPanel(const std::string& display, const std::filesystem::path& folder) : display_(display) {
    const std::string trayer = findOnPath("trayer");
    if (trayer.empty()) {
        problem_ = "trayer is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    // GDK_BACKEND=x11 keeps GTK on the X display even when the session around the test offers
    // Wayland.
    trayer_ = std::make_unique<ProgramProcess>(
        trayer, std::vector<std::string>{"--edge", "top", "--widthtype", "pixel", "--width", "300", "--height", "32"},
        folder, folder / "trayer.log", display, std::vector<std::string>{"NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
    const DisplayHandle connection(XOpenDisplay(display.c_str()));
    if (!connection) {
        problem_ = "cannot open X display " + display + " to watch trayer";
        return;
    }
    // Each screen has a tray selection of its own: on screen 0 the name is _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(connection.get()));
    const Atom selection = XInternAtom(connection.get(), name.c_str(), False);
    if (!eventually([&] { return XGetSelectionOwner(connection.get(), selection) != None; })) {
        problem_ = "trayer did not take the tray selection " + name + ": " + trayer_->log();
    }
}

bool XEmbedPanel::holdsWindowOf(pid_t pid) const {
    const DisplayHandle connection(XOpenDisplay(display_.c_str()));
    if (!connection) {
        return false;
    }
    Display* display = connection.get();
    for (Window top : childrenOf(display, DefaultRootWindow(display))) {
        // The class check comes first, so a top-level window of the same process outside the panel
        // does not count as docked.
        if (isTrayer(display, top) && subtreeHoldsPid(display, top, pid)) {
            return true;
        }
    }
    return false;
}

} // namespace lumenkey::testing
