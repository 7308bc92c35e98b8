#include "platform/linux/XEmbedTray.h"

#include <X11/Xlib.h>

#include <string>

namespace lumenkey::linux_platform {

namespace {

Atom traySelection(Display* display) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XInternAtom(display, name.c_str(), False);
}

} // namespace

bool xembedTrayManagerPresent(_XDisplay* display) {
    return display != nullptr && XGetSelectionOwner(display, traySelection(display)) != None;
}

XEmbedTrayWatch::XEmbedTrayWatch(MainQueue& mainQueue, XDisplay display, std::function<void()> onManager)
    : mainQueue_(mainQueue), display_(std::move(display)), onManager_(std::move(onManager)) {
    if (!display_) {
        return;
    }
    Display* d = display_.get();
    selection_ = traySelection(d);
    manager_ = XInternAtom(d, "MANAGER", False);
    // The announcement goes to the root window with StructureNotifyMask.
    XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
    XFlush(d);
    watch_ = mainQueue_.watchReadable(ConnectionNumber(d), [this] { onReadable(); });
    if (present()) {
        mainQueue_.post(life_.guard([this] { onManager_(); }));
    }
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
    life_.end();
    watch_.reset();
}

bool XEmbedTrayWatch::present() const { return xembedTrayManagerPresent(display_.get()); }

void XEmbedTrayWatch::onReadable() {
    Display* d = display_.get();
    bool announced = false;
    // Everything already read into Xlib's queue as well as what waits on the fd.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == ClientMessage && event.xclient.message_type == manager_ &&
            static_cast<Atom>(event.xclient.data.l[1]) == selection_) {
            announced = true;
        }
    }
    if (announced) {
        onManager_();
    }
}

} // namespace lumenkey::linux_platform
