#include "lowlevel/linux/X11KeySource.h"

#include "lowlevel/KeyCodes.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace lumenkey::linux_input {

void XDisplayClose::operator()(_XDisplay* display) const { XCloseDisplay(display); }

namespace {

constexpr int kX11KeycodeOffset = 8;

XDisplay openDisplay(const std::string& name) {
    return XDisplay(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

// The XInput opcode when the server speaks XInput 2, else nothing.
std::optional<int> xinput2Opcode(Display* display) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
        return std::nullopt;
    }
    // From 2.1 on, raw key presses keep coming while another program grabs the
    // keyboard (an open menu, a global shortcut); a 2.0 client misses them.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        return std::nullopt;
    }
    return opcode;
}

// The layout the server's keyboard uses, as its rules names on the root window,
// so that glyphs follow the desktop's layout rather than a guess.
XkbLayoutNames serverLayoutNames(Display* display) {
    XkbLayoutNames names;
    const Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (property == None) {
        return names;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &after, &data) != Success) {
        return names;
    }
    if (data != nullptr && type == XA_STRING && format == 8) {
        // Five NUL-separated fields: rules, model, layout, variant, options.
        std::array<std::string*, 5> fields{&names.rules, &names.model, &names.layout, &names.variant, &names.options};
        size_t field = 0;
        for (unsigned long i = 0; i < count && field < fields.size(); ++i) {
            if (data[i] == '\0') {
                ++field;
            } else {
                fields[field]->push_back(static_cast<char>(data[i]));
            }
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return names;
}

// Xlib ends the whole process when any connection breaks, through a handler that
// is process-wide. Ours lets the connections of the key sources break quietly
// (they are dropped on the main loop) and passes every other display on to the
// handler that was there before.
struct ConnectionLossGuard {
    std::mutex mutex;
    std::set<Display*> guarded;
    XIOErrorHandler previous = nullptr;

    static ConnectionLossGuard& instance() {
        static ConnectionLossGuard guard;
        return guard;
    }
    static int onIOError(Display* display) {
        ConnectionLossGuard& guard = instance();
        XIOErrorHandler previous = nullptr;
        {
            std::lock_guard lock(guard.mutex);
            if (guard.guarded.count(display) != 0) {
                return 0;
            }
            previous = guard.previous;
        }
        if (previous != nullptr) {
            return previous(display);
        }
        std::exit(1);
    }
    void add(Display* display) {
        static std::once_flag installed;
        std::call_once(installed, [this] {
            std::lock_guard lock(mutex);
            previous = XSetIOErrorHandler(&ConnectionLossGuard::onIOError);
        });
        std::lock_guard lock(mutex);
        guarded.insert(display);
    }
    void remove(Display* display) {
        std::lock_guard lock(mutex);
        guarded.erase(display);
    }
};

} // namespace

X11KeySource::X11KeySource(MainQueue& mainQueue, std::string displayName)
    : mainQueue_(mainQueue), displayName_(std::move(displayName)) {}

X11KeySource::~X11KeySource() { uninstall(); }

bool X11KeySource::hasPermission() {
    if (display_ && !connectionLost_) {
        return true;
    }
    XDisplay display = openDisplay(displayName_);
    return display && xinput2Opcode(display.get()).has_value();
}

void X11KeySource::onConnectionLost(Display*, void* self) {
    // Returning (instead of Xlib's default exit) keeps the program running when
    // the X server goes away; the dead connection is dropped after the event loop.
    static_cast<X11KeySource*>(self)->connectionLost_ = true;
}

bool X11KeySource::install(KeyDownHandler onKeyDown) {
    if (display_) {
        return true;
    }
    XDisplay display = openDisplay(displayName_);
    if (!display) {
        return false;
    }
    ConnectionLossGuard::instance().add(display.get());
    XSetIOErrorExitHandler(display.get(), &X11KeySource::onConnectionLost, this);
    auto fail = [&display] {
        ConnectionLossGuard::instance().remove(display.get());
        return false;
    };
    const std::optional<int> opcode = xinput2Opcode(display.get());
    if (!opcode) {
        return fail();
    }

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    // Master devices only: each physical press then arrives once.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    if (XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1) != Success) {
        return fail();
    }

    keyText_ = std::make_unique<XkbKeyText>(serverLayoutNames(display.get()));
    int xkbOpcode = 0;
    int xkbEvent = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display.get(), &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        // Caps Lock already on, or a second group locked, before we started.
        XkbStateRec state{};
        if (XkbGetState(display.get(), XkbUseCoreKbd, &state) == Success) {
            keyText_->setState(0, 0, state.locked_mods, state.locked_group);
        }
    }
    // Round trip: the server has the selection before install returns, so no key
    // typed after that is missed.
    XSync(display.get(), False);

    xiOpcode_ = *opcode;
    connectionLost_ = false;
    teardownPosted_ = false;
    display_ = std::move(display);
    onKeyDown_ = std::move(onKeyDown);
    watch_ = mainQueue_.watchReadable(ConnectionNumber(display_.get()), [this] { onReadable(); });
    return true;
}

void X11KeySource::uninstall() {
    watch_.reset();
    if (display_) {
        ConnectionLossGuard::instance().remove(display_.get());
    }
    display_.reset();
    keyText_.reset();
    onKeyDown_ = nullptr;
}

void X11KeySource::onReadable() {
    if (!display_) {
        return;
    }
    // XPending reads what the socket holds; events already queued are handled too.
    while (!connectionLost_ && XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ || !XGetEventData(display_.get(), cookie)) {
            continue;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (raw->detail >= kX11KeycodeOffset) {
            const auto code = static_cast<uint32_t>(raw->detail - kX11KeycodeOffset);
            const bool repeat = (raw->flags & XIKeyRepeat) != 0;
            if (cookie->evtype == XI_RawKeyPress) {
                const std::optional<int64_t> virtualKey = keyDownVirtualKey(code);
                if (virtualKey && onKeyDown_) {
                    onKeyDown_(*virtualKey, keyText_->textOf(code));
                }
                if (!repeat) {
                    keyText_->update(code, true);
                }
            } else if (cookie->evtype == XI_RawKeyRelease) {
                keyText_->update(code, false);
            }
        }
        XFreeEventData(display_.get(), cookie);
    }
    if (connectionLost_ && !teardownPosted_) {
        // The server went away: stop watching the dead socket, but not from
        // inside the watch's own callback. A later start connects again.
        teardownPosted_ = true;
        mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired() && connectionLost_) {
                uninstall();
            }
        });
    }
}

} // namespace lumenkey::linux_input
