#include "lowlevel/linux/XkbKeymapFetch.h"

#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/linux/XDisplay.h"

#include <mutex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace lumenkey::linux_input {

// What the fetch's thread shares with the main loop. Under `mutex`: whether the
// fetch is still wanted, where to hand the keymap, and the thread's connection,
// which a cancel shuts down.
struct XkbKeymapFetch::Shared {
    std::mutex mutex;
    MainQueue* queue = nullptr;  // null once cancelled
    std::function<void(XkbKeymap)> done;
    int connectionFd = -1;
    UniqueFd cancelled{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once cancelled: ends the connect

    void cancel() {
        std::lock_guard lock(mutex);
        queue = nullptr;
        done = nullptr;
        if (connectionFd >= 0) {
            (void)shutdown(connectionFd, SHUT_RDWR);  // the waiting calls fail at once
        }
        const uint64_t one = 1;
        (void)!write(cancelled.get(), &one, sizeof one);
    }
};

XkbKeymap XkbKeymapFetch::read(const std::string& displayName, const std::shared_ptr<Shared>& shared) {
    linux_platform::XcbOpening opening =
        linux_platform::connectXcbWithin(displayName, linux_platform::kDisplayAnswerSeconds, shared->cancelled.get());
    xcb_connection_t* connection = opening.connection.get();
    if (connection == nullptr) {
        return {};
    }
    {
        std::lock_guard lock(shared->mutex);
        if (shared->queue == nullptr) {
            return {};
        }
        shared->connectionFd = xcb_get_file_descriptor(connection);
    }
    XkbKeymap keymap;
    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (context && xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                               XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                               nullptr) != 0) {
        const int32_t keyboard = xkb_x11_get_core_keyboard_device_id(connection);
        if (keyboard >= 0) {
            keymap.reset(
                xkb_x11_keymap_new_from_device(context.get(), connection, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS));
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->connectionFd = -1;  // closed with `opening` as this returns
    return keymap;
}

XkbKeymapFetch::XkbKeymapFetch(MainQueue& mainQueue, const std::string& displayName,
                               std::function<void(XkbKeymap)> done)
    : shared_(std::make_shared<Shared>()) {
    shared_->queue = &mainQueue;
    shared_->done = std::move(done);
    std::thread([shared = shared_, displayName] {
        setCurrentThreadName("Lumenkey.keymap");
        auto keymap = std::make_shared<XkbKeymap>(read(displayName, shared));
        std::lock_guard lock(shared->mutex);
        if (shared->queue == nullptr) {
            return;
        }
        shared->queue->post([shared, keymap] {
            // On the main loop, where the fetch is cancelled: taken under the
            // lock, called outside it (it may end the fetch).
            std::function<void(XkbKeymap)> done;
            {
                std::lock_guard lock(shared->mutex);
                done = std::move(shared->done);
                shared->done = nullptr;
            }
            if (done) {
                done(std::move(*keymap));
            }
        });
    }).detach();
}

XkbKeymapFetch::~XkbKeymapFetch() { shared_->cancel(); }

} // namespace lumenkey::linux_input
