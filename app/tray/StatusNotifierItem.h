#pragma once

#include "app/tray/TrayPicture.h"
#include "platform/Lifetime.h"
#include "platform/linux/SdBusHandles.h"
#include "platform/Log.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumenkey {

class BusConnection;

// The tray icon as a StatusNotifierItem on the session bus, the way panels on
// Wayland (and many on X11) show tray icons: the item's object with its
// picture, tooltip and the path of its menu (com.canonical.dbusmenu, served
// beside it), under a name of its own, registered with the
// StatusNotifierWatcher, and registered again whenever a watcher takes the
// name (a panel restarted) or lets go of the item while it runs. Main thread only.
class StatusNotifierItem {
public:
    static constexpr const char* kObjectPath = "/StatusNotifierItem";

    struct Handlers {
        // A click on the icon (Activate), where the panel does not open the
        // menu itself; the context-menu request.
        std::function<void(int x, int y)> activate;
        std::function<void(int x, int y)> contextMenu;
    };

    // `itemIsMenu`: a click opens the menu (the panel draws it); false: a
    // click is passed on to `activate`.
    StatusNotifierItem(BusConnection& bus, Logger& logger, std::string menuPath, bool itemIsMenu, Handlers handlers);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Serves the item, asks for its name, then registers it. False when the
    // bus refused the object.
    bool start();
    // Whether a watcher accepted the item.
    bool registered() const { return registered_; }
    const std::string& serviceName() const { return serviceName_; }

    void setPicture(std::span<const TrayPixmap> picture);
    void setToolTip(const std::string& text);

private:
    struct Callbacks;
    void registerWithWatcher();
    void registerAgainLater();
    // Whether a watcher's name for an item means this one.
    bool names(std::string_view service) const;
    std::string accessibleDescription() const;
    void emit(const char* signal);

    BusConnection& bus_;
    Logger& logger_;
    std::string menuPath_;
    bool itemIsMenu_;
    Handlers handlers_;
    std::string serviceName_;
    std::span<const TrayPixmap> picture_;
    std::string toolTip_;
    bool registered_ = false;
    bool loggedRefusal_ = false;
    unsigned drops_ = 0;  // how often a watcher let go of the item
    Lifetime life_;
    linux_platform::SdBusSlot object_;
    linux_platform::SdBusSlot nameRequest_;
    linux_platform::SdBusSlot registration_;
    linux_platform::SdBusSlot watcherOwner_;
    linux_platform::SdBusSlot itemUnregistered_;
};

} // namespace lumenkey
