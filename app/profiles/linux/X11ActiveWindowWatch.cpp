#include "app/profiles/linux/X11ActiveWindowWatch.h"

#include "platform/linux/XDisplay.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

namespace lumenkey {

namespace {

template <typename T>
struct FreeWith {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeWith<T>>;

// WM_CLASS is two strings, each ending in a NUL: the instance, then the class.
FocusedApplication namesInWmClass(const char* data, std::size_t length) {
    FocusedApplication application;
    std::size_t start = 0;
    while (start < length && application.names.size() < 2) {
        std::size_t end = start;
        while (end < length && data[end] != '\0') {
            ++end;
        }
        if (end > start) {
            application.names.emplace_back(data + start, end - start);
        }
        start = end + 1;
    }
    return application;
}

} // namespace

struct X11ActiveWindowWatch::Connection {
    linux_platform::XcbConnection x11;
    xcb_window_t root = 0;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;

    // Requests whose replies are awaited, oldest first.
    enum class Asked { activeWindowAtom, activeWindow, wmClass };
    struct Pending {
        unsigned sequence;
        Asked what;
    };
    std::deque<Pending> pending;
    bool activeWindowAsked = false;  // a look at _NET_ACTIVE_WINDOW is on its way
    bool activeWindowStale = false;  // it changed again since that look was asked for

    xcb_connection_t* get() const { return x11.get(); }
};

std::unique_ptr<X11ActiveWindowWatch> X11ActiveWindowWatch::open(const std::string& display, MainQueue& mainQueue,
                                                                  FocusWatchCallbacks callbacks) {
    auto opening = linux_platform::connectXcbWithin(display, linux_platform::kDisplayAnswerSeconds);
    if (!opening.connection) {
        return nullptr;
    }
    auto connection = std::make_unique<Connection>();
    connection->x11 = std::move(opening.connection);
    const xcb_setup_t* setup = xcb_get_setup(connection->get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
        return nullptr;
    }
    connection->root = screens.data->root;
    return std::unique_ptr<X11ActiveWindowWatch>(
        new X11ActiveWindowWatch(std::move(connection), mainQueue, std::move(callbacks)));
}

X11ActiveWindowWatch::X11ActiveWindowWatch(std::unique_ptr<Connection> connection, MainQueue& mainQueue,
                                           FocusWatchCallbacks callbacks)
    : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {
    xcb_connection_t* c = connection_->get();
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, connection_->root, XCB_CW_EVENT_MASK, &events);
    constexpr std::string_view kActiveWindow = "_NET_ACTIVE_WINDOW";
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kActiveWindow.size()), kActiveWindow.data());
    connection_->pending.push_back({cookie.sequence, Connection::Asked::activeWindowAtom});
    xcb_flush(c);
    watch_ = mainQueue.watchReadable(xcb_get_file_descriptor(c), [this] { onReadable(); });
}

X11ActiveWindowWatch::~X11ActiveWindowWatch() { watch_.reset(); }

void X11ActiveWindowWatch::askActiveWindow() {
    Connection& x = *connection_;
    if (x.activeWindowAtom == XCB_ATOM_NONE) {
        return;
    }
    if (x.activeWindowAsked) {
        x.activeWindowStale = true;
        return;
    }
    auto cookie = xcb_get_property(x.get(), 0, x.root, x.activeWindowAtom, XCB_ATOM_WINDOW, 0, 1);
    x.pending.push_back({cookie.sequence, Connection::Asked::activeWindow});
    x.activeWindowAsked = true;
    x.activeWindowStale = false;
}

void X11ActiveWindowWatch::onReadable() {
    Connection& x = *connection_;
    xcb_connection_t* c = x.get();
    std::optional<FocusedApplication> newest;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        XcbReply<xcb_generic_event_t> owned(event);
        // Errors of requests nobody waits for (a window that went away) come as
        // events too: nothing to do about them.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == x.root && notify->atom == x.activeWindowAtom) {
                askActiveWindow();
            }
        }
    }
    while (!x.pending.empty()) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, x.pending.front().sequence, &reply, &error) == 0) {
            break;
        }
        const Connection::Asked what = x.pending.front().what;
        x.pending.pop_front();
        XcbReply<void> ownedReply(reply);
        XcbReply<xcb_generic_error_t> ownedError(error);
        switch (what) {
        case Connection::Asked::activeWindowAtom:
            if (reply != nullptr) {
                x.activeWindowAtom = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
                askActiveWindow();
            }
            break;
        case Connection::Asked::activeWindow: {
            x.activeWindowAsked = false;
            if (x.activeWindowStale) {
                askActiveWindow();  // only the newest answer matters
                break;
            }
            auto* property = static_cast<xcb_get_property_reply_t*>(reply);
            xcb_window_t window = 0;
            if (property != nullptr && property->format == 32 && property->type == XCB_ATOM_WINDOW &&
                xcb_get_property_value_length(property) >= 4) {
                std::memcpy(&window, xcb_get_property_value(property), sizeof window);
            }
            if (window == 0) {
                newest = FocusedApplication{};
            } else {
                auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
                x.pending.push_back({cookie.sequence, Connection::Asked::wmClass});
            }
            break;
        }
        case Connection::Asked::wmClass: {
            if (x.activeWindowAsked) {
                break;  // the active window changed meanwhile; its own answer follows
            }
            auto* property = static_cast<xcb_get_property_reply_t*>(reply);
            if (property == nullptr || property->format != 8) {
                newest = FocusedApplication{};  // gone already, or says nothing of itself
            } else {
                newest = namesInWmClass(static_cast<const char*>(xcb_get_property_value(property)),
                                      static_cast<std::size_t>(xcb_get_property_value_length(property)));
            }
            break;
        }
        }
    }
    xcb_flush(c);
    // The callbacks come last: either may end this watch.
    if (xcb_connection_has_error(c) != 0) {
        lose();
    } else if (newest) {
        report(std::move(*newest));
    }
}

void X11ActiveWindowWatch::report(FocusedApplication application) {
    if (reported_ && application == last_) {
        return;
    }
    reported_ = true;
    last_ = std::move(application);
    if (callbacks_.changed) {
        callbacks_.changed(last_);
    }
}

void X11ActiveWindowWatch::lose() {
    watch_.reset();  // a closed socket stays readable
    if (callbacks_.lost) {
        callbacks_.lost();
    }
}

} // namespace lumenkey
