#pragma once

#include "app/tray/TrayMenuModel.h"
#include "platform/Lifetime.h"
#include "platform/linux/SdBusHandles.h"

#include <string>
#include <string_view>

namespace lumenkey {

class BusConnection;
struct MenuShape;

// The tray menu served over D-Bus as com.canonical.dbusmenu, the way
// StatusNotifierItem panels read and click a program's menu: the whole
// layout under the root item 0, each item under the model's stable id, with
// "type", "label", "enabled", "visible", "toggle-type" and "toggle-state";
// to a caller that names them, the quit item's "shortcut" (Ctrl+Q) and an
// item's tooltip (kToolTipProperty), which the program's own popup shows.
// Changes of the model go out as ItemsPropertiesUpdated (only the items that
// changed) or, when items were added, LayoutUpdated. A click ("clicked") acts
// on a later turn of the main loop, after the panel has its answer.
class DbusMenuServer {
public:
    static constexpr const char* kObjectPath = "/MenuBar";
    static constexpr const char* kToolTipProperty = "x-lumenkey-tooltip";

    enum class Layout {
        asTheModel,        // every item under the root, as the program's own popup shows them
        groupsAsSubmenus,  // each choice group under its title, for panels that cannot scroll a long menu
    };

    DbusMenuServer(TrayMenuModel& model, BusConnection& bus, Layout layout = Layout::asTheModel);
    // The layout for the desktop that $XDG_CURRENT_DESKTOP names: GNOME
    // Shell's tray shows a menu without scrolling, so there the groups are
    // submenus and the menu fits a small screen.
    static Layout layoutFor(std::string_view currentDesktop);
    ~DbusMenuServer();
    DbusMenuServer(const DbusMenuServer&) = delete;
    DbusMenuServer& operator=(const DbusMenuServer&) = delete;

    // Serves the object; false (with the reason logged by the caller) if sd-bus refused.
    bool exportObject();

private:
    struct Handlers;
    void onUpdate(const TrayMenuModel::Update& update);
    MenuShape shape() const;

    TrayMenuModel& model_;
    BusConnection& bus_;
    Layout layout_;
    linux_platform::SdBusSlot slot_;
    Lifetime life_;
};

} // namespace lumenkey
