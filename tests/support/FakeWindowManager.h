#pragma once

// What an EWMH window manager tells the programs of an X session, done by a
// test on a connection of its own: windows with their WM_CLASS, and which of
// them is active (the root window's _NET_ACTIVE_WINDOW).

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace lumenkey::testing {

class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::string name = "_NET_ACTIVE_WINDOW";
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        activeWindow_ = reply->atom;
        std::free(reply);
    }
    ~FakeWindowManager() { xcb_disconnect(connection_); }
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    // A window whose WM_CLASS is "instance\0class\0" (nothing set when both are empty).
    xcb_window_t window(const std::string& instance, const std::string& klass) {
        const xcb_window_t id = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!instance.empty() || !klass.empty()) {
            std::string value = instance + '\0' + klass + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(value.size()), value.data());
        }
        sync();
        return id;
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }
    void activate(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindow_ = 0;
};

} // namespace lumenkey::testing
