#include "app/shell/DisplayConnectionWatch.h"

#include "platform/linux/XDisplay.h"

#include <cstdlib>
#include <wayland-client-core.h>
#include <xcb/xcb.h>

namespace lumenkey {

// Either connection; the other stays empty.
struct DisplayConnectionWatch::Connection {
    wl_display* wayland = nullptr;
    linux_platform::XcbConnection x11;

    ~Connection() {
        if (wayland != nullptr) {
            wl_display_disconnect(wayland);
        }
    }
    int fd() const { return wayland != nullptr ? wl_display_get_fd(wayland) : xcb_get_file_descriptor(x11.get()); }
    // Reads what the server sent; false once the connection is gone.
    bool drain() {
        if (wayland != nullptr) {
            return wl_display_dispatch(wayland) >= 0;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(x11.get())) {
            std::free(event);
        }
        return xcb_connection_has_error(x11.get()) == 0;
    }
};

std::unique_ptr<DisplayConnectionWatch> DisplayConnectionWatch::open(Kind kind, MainQueue& mainQueue,
                                                                     std::function<void()> onLost) {
    auto connection = std::make_unique<Connection>();
    if (kind == Kind::wayland) {
        connection->wayland = wl_display_connect(nullptr);
        if (connection->wayland == nullptr) {
            return nullptr;
        }
    } else {
        auto opening = linux_platform::connectXcbWithin({}, linux_platform::kDisplayAnswerSeconds);
        if (!opening.connection) {
            return nullptr;
        }
        connection->x11 = std::move(opening.connection);
    }
    return std::unique_ptr<DisplayConnectionWatch>(
        new DisplayConnectionWatch(std::move(connection), mainQueue, std::move(onLost)));
}

DisplayConnectionWatch::DisplayConnectionWatch(std::unique_ptr<Connection> connection, MainQueue& mainQueue,
                                               std::function<void()> onLost)
    : connection_(std::move(connection)), onLost_(std::move(onLost)) {
    watch_ = mainQueue.watchReadable(connection_->fd(), [this] { onReadable(); });
}

DisplayConnectionWatch::~DisplayConnectionWatch() { watch_.reset(); }

void DisplayConnectionWatch::onReadable() {
    if (lost_ || connection_->drain()) {
        return;
    }
    lost_ = true;
    watch_.reset();  // a closed socket stays readable
    if (onLost_) {
        onLost_();
    }
}

} // namespace lumenkey
