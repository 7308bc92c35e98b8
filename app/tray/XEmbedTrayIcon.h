#pragma once

#include "app/tray/TrayPicture.h"
#include "platform/linux/XDisplay.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace lumenkey {

// The tray icon in an X11 system tray (the XEmbed tray protocol), without Qt:
// a window of its own that the tray host docks, drawing the picture at the
// size the host gives it (1 to 256 pixels a side) and passing clicks on. It
// speaks XCB and never waits for the X server: every answer it asks for is
// taken when it has come. What the tray does to it — errors about windows that
// went, a tray that destroys its embedder or its own window, sizes of 0 or
// 32767, floods of events — is handled on its own connection; a tray that
// lets go of it is waited for as a late one is. Main thread only.
class XEmbedTrayIcon {
public:
    struct Handlers {
        std::function<void(int rootX, int rootY)> activated;    // button 1 click on the icon
        std::function<void(int rootX, int rootY)> contextMenu;  // button 3 click
        std::function<void(int rootX, int rootY)> hovered;      // pointer rested on the icon ~0.6 s (for a tooltip); may be empty
        std::function<void()> left;                             // pointer left the icon; may be empty
    };

    // Docks into the XEmbed tray of the display's default screen on a connection of its own, watched on `mainQueue`;
    // if no tray is there, or the tray host goes away, it waits and docks again as soon as a tray host announces itself (MANAGER).
    // A connection that breaks (the X server gone) is let go of quietly: the
    // icon is then no longer docked and reports nothing.
    XEmbedTrayIcon(MainQueue& mainQueue, linux_platform::XcbConnection connection, Handlers handlers);
    ~XEmbedTrayIcon();  // the window destroyed, the watch cancelled
    XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
    XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

    // Whether a tray host holds the icon's window now.
    bool docked() const;
    // Redraws at the docked window's size: the nearest size at least as large
    // as the window, else the largest, scaled to fit. The pixels are not
    // copied: they must outlive the icon (trayPicture's do).
    void setPicture(std::span<const TrayPixmap> picture);
    // Shows `text` in the tray's own balloon by the icon (a tray that has
    // none ignores it), and takes it away again.
    void showMessage(const std::string& text);
    void cancelMessage();
    // The window's id, for tests and for placing a popup; 0 while there is none.
    unsigned long window() const;
    // How many X errors the server sent about the icon's requests (for tests).
    unsigned long xErrors() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace lumenkey
