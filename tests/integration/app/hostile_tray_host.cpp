// An X11 system tray host (the XEmbed tray protocol) that means its icons harm.
// Usage: hostile_tray_host ATTACK [SECONDS]
//   destroy-embedder   docks each icon into an embedder window of its own, then
//                      destroys the embedder (the icon with it); three times
//   destroy-selection  docks the icon, destroys its own selection window, then
//                      comes back as a new tray
//   sizes              gives the icon 0×0 (a synthetic ConfigureNotify, as any
//                      client may send) and 32767×32767 (a real resize)
//   flood              sends the icon Expose and ConfigureNotify events as fast
//                      as it can for SECONDS (default 10)
// It prints "ready" once it holds the tray selection, "docked <window>" for each
// icon docked, and "attacked" after each attack; then it stays, docking.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Tray {
    Display* display = nullptr;
    Window root = 0;
    Window window = 0;
    Atom selection = 0;
    Atom opcode = 0;
};

void takeSelection(Tray& tray) {
    tray.window = XCreateSimpleWindow(tray.display, tray.root, 0, 0, 200, 40, 0, 0, 0x303030);
    XMapWindow(tray.display, tray.window);
    XSetSelectionOwner(tray.display, tray.selection, tray.window, CurrentTime);
    XEvent announce;
    std::memset(&announce, 0, sizeof announce);
    announce.xclient.type = ClientMessage;
    announce.xclient.window = tray.root;
    announce.xclient.message_type = XInternAtom(tray.display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(tray.selection);
    announce.xclient.data.l[2] = static_cast<long>(tray.window);
    XSendEvent(tray.display, tray.root, False, StructureNotifyMask, &announce);
    XFlush(tray.display);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for the next dock request; the icon's window.
Window nextDockRequest(Tray& tray) {
    for (;;) {
        XEvent event;
        XNextEvent(tray.display, &event);
        constexpr long kRequestDock = 0;
        if (event.type == ClientMessage && event.xclient.message_type == tray.opcode &&
            event.xclient.data.l[1] == kRequestDock) {
            return static_cast<Window>(event.xclient.data.l[2]);
        }
    }
}

void dock(Tray& tray, Window icon, Window into) {
    XReparentWindow(tray.display, icon, into, 4, 4);
    XResizeWindow(tray.display, icon, 32, 32);
    XMapWindow(tray.display, icon);
    XSync(tray.display, False);
    say("docked " + std::to_string(icon));
}

void sendConfigure(Tray& tray, Window icon, int width, int height) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = icon;
    event.xconfigure.window = icon;
    event.xconfigure.width = width;
    event.xconfigure.height = height;
    XSendEvent(tray.display, icon, False, StructureNotifyMask, &event);
}

void sendExpose(Tray& tray, Window icon) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xexpose.type = Expose;
    event.xexpose.window = icon;
    event.xexpose.width = 32;
    event.xexpose.height = 32;
    XSendEvent(tray.display, icon, False, ExposureMask, &event);
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // the icon's window may be gone

} // namespace

int main(int argc, char** argv) {
    const std::string attack = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::stod(argv[2]) : 10.0;
    Tray tray;
    tray.display = XOpenDisplay(nullptr);
    if (tray.display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    tray.root = DefaultRootWindow(tray.display);
    tray.selection = XInternAtom(tray.display, "_NET_SYSTEM_TRAY_S0", False);
    tray.opcode = XInternAtom(tray.display, "_NET_SYSTEM_TRAY_OPCODE", False);
    takeSelection(tray);
    say("ready");

    if (attack == "destroy-embedder") {
        for (int round = 0; round < 3; ++round) {
            const Window icon = nextDockRequest(tray);
            const Window embedder = XCreateSimpleWindow(tray.display, tray.window, 0, 0, 40, 40, 0, 0, 0);
            XMapWindow(tray.display, embedder);
            dock(tray, icon, embedder);
            XDestroyWindow(tray.display, embedder);
            XSync(tray.display, False);
            say("attacked");
        }
    } else if (attack == "destroy-selection") {
        dock(tray, nextDockRequest(tray), tray.window);
        XDestroyWindow(tray.display, tray.window);
        XSync(tray.display, False);
        say("attacked");
        takeSelection(tray);
    } else if (attack == "sizes") {
        const Window icon = nextDockRequest(tray);
        dock(tray, icon, tray.window);
        sendConfigure(tray, icon, 0, 0);
        XResizeWindow(tray.display, icon, 32767, 32767);
        XSync(tray.display, False);
        say("attacked");
    } else if (attack == "flood") {
        const Window icon = nextDockRequest(tray);
        dock(tray, icon, tray.window);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        long sent = 0;
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 100; ++i, ++sent) {
                sendExpose(tray, icon);
                sendConfigure(tray, icon, 20 + static_cast<int>(sent % 2) * 12, 32);
            }
            XFlush(tray.display);
        }
        XSync(tray.display, False);
        say("attacked " + std::to_string(sent));
    }
    for (;;) {
        dock(tray, nextDockRequest(tray), tray.window);
    }
}
