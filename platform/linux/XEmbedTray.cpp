#include "platform/linux/XEmbedTray.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <cstdlib>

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

XEmbedTrayWatch::XEmbedTrayWatch(MainQueue& mainQueue, XcbConnection connection, std::function<void()> onManager)
    : mainQueue_(mainQueue), connection_(std::move(connection)), onManager_(std::move(onManager)) {
    xcb_connection_t* c = connection_.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return;
    }
    const int screenNumber = screenOfDisplay();
    const xcb_screen_t* screen = nullptr;
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), ++index) {
        if (screen == nullptr || index == screenNumber) {
            screen = it.data;
        }
    }
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(std::max(0, screenNumber));
    selectionQuery_ = xcb_intern_atom(c, 0, static_cast<uint16_t>(selection.size()), selection.c_str()).sequence;
    managerQuery_ = xcb_intern_atom(c, 0, 7, "MANAGER").sequence;
    if (screen != nullptr) {
        // The announcement goes to the root window with StructureNotifyMask.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &events);
    }
    xcb_flush(c);
    watch_ = mainQueue_.watchReadable(xcb_get_file_descriptor(c), [this] { onReadable(); });
    mainQueue_.post(life_.guard([this] { onManager_(); }));
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
    life_.end();
    watch_.reset();
}

void XEmbedTrayWatch::onReadable() {
    xcb_connection_t* c = connection_.get();
    const auto take = [c](std::optional<unsigned int>& query, uint32_t& atom) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (query && xcb_poll_for_reply(c, *query, &reply, &error) != 0) {
            query.reset();
            if (reply != nullptr) {
                atom = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
            }
            std::free(reply);
            std::free(error);
        }
    };
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        take(selectionQuery_, selection_);
        take(managerQuery_, manager_);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            announced = announced || (manager_ != 0 && message->type == manager_ && message->format == 32 &&
                                      message->data.data32[1] == selection_);
        }
        std::free(event);  // errors too: this connection's own, about nothing that matters
    }
    take(selectionQuery_, selection_);
    take(managerQuery_, manager_);
    if (xcb_connection_has_error(c) != 0) {
        // The server is gone: nothing more to hear (not from inside the watch's own call).
        mainQueue_.post(life_.guard([this] { watch_.reset(); }));
        return;
    }
    if (announced) {
        onManager_();
    }
}

} // namespace lumenkey::linux_platform
