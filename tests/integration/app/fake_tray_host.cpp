// The smallest X11 system tray host (the XEmbed tray protocol): owns the
// _NET_SYSTEM_TRAY_S0 selection, announces itself, and docks every icon that
// asks, printing "docked <window>" for each, and "message <text>" for each
// balloon message an icon sends whole. Lets a test run the program's tray
// mode on Xvfb, where no desktop provides a tray.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window tray = XCreateSimpleWindow(display, root, 0, 0, 200, 40, 0, 0, 0x303030);
    XMapWindow(display, tray);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(display, selection, tray, CurrentTime);

    XEvent announce;
    std::memset(&announce, 0, sizeof announce);
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);
    std::printf("ready\n");
    std::fflush(stdout);

    const Atom messageData = XInternAtom(display, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    std::string message;
    std::size_t messageLength = 0;
    int x = 4;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        constexpr long kRequestDock = 0;
        constexpr long kBeginMessage = 1;
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == kBeginMessage) {
            message.clear();
            messageLength = static_cast<std::size_t>(event.xclient.data.l[3]);
        }
        if (event.type == ClientMessage && event.xclient.message_type == messageData && message.size() < messageLength) {
            message.append(event.xclient.data.b, std::min<std::size_t>(20, messageLength - message.size()));
            if (message.size() == messageLength) {
                std::printf("message %s\n", message.c_str());
                std::fflush(stdout);
            }
        }
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == kRequestDock) {
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            XReparentWindow(display, icon, tray, x, 4);
            XResizeWindow(display, icon, 32, 32);
            XMapWindow(display, icon);
            XFlush(display);
            x += 36;
            std::printf("docked %lu\n", icon);
            std::fflush(stdout);
        }
    }
}
