#pragma once

#include "app/profiles/FocusWatch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumenkey {

// The focused application of an X11 session, as its window manager announces
// it (EWMH): the root window's _NET_ACTIVE_WINDOW, followed through its
// property changes, and that window's WM_CLASS (instance and class). Every
// request is answered on the main loop as its reply arrives; nothing waits on
// the server, and a burst of changes costs one look at the end.
class X11ActiveWindowWatch final : public FocusWatch {
public:
    // Null when the display cannot be reached (`display` empty: $DISPLAY).
    static std::unique_ptr<X11ActiveWindowWatch> open(const std::string& display, MainQueue& mainQueue,
                                                      FocusWatchCallbacks callbacks);
    ~X11ActiveWindowWatch() override;
    X11ActiveWindowWatch(const X11ActiveWindowWatch&) = delete;
    X11ActiveWindowWatch& operator=(const X11ActiveWindowWatch&) = delete;

private:
    struct Connection;
    X11ActiveWindowWatch(std::unique_ptr<Connection> connection, MainQueue& mainQueue, FocusWatchCallbacks callbacks);
    void onReadable();
    void askActiveWindow();
    void report(FocusedApplication application);
    void lose();

    std::unique_ptr<Connection> connection_;
    FocusWatchCallbacks callbacks_;
    std::unique_ptr<Cancellable> watch_;
    bool reported_ = false;
    FocusedApplication last_;
};

} // namespace lumenkey
