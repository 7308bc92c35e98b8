#pragma once

#include "app/tray/TrayMenuModel.h"
#include "platform/Lifetime.h"
#include "platform/linux/SdBusHandles.h"

#include <string>

namespace lumenkey {

class BusConnection;

// The tray menu served over D-Bus as com.canonical.dbusmenu, the way
// StatusNotifierItem panels read and click a program's menu: the whole
// layout under the root item 0, each item under the model's stable id, with
// "type", "label", "enabled", "visible", "toggle-type" and "toggle-state".
// Changes of the model go out as ItemsPropertiesUpdated (only the items that
// changed) or, when items were added, LayoutUpdated. A click ("clicked") acts
// on a later turn of the main loop, after the panel has its answer.
class DbusMenuServer {
public:
    static constexpr const char* kObjectPath = "/MenuBar";

    DbusMenuServer(TrayMenuModel& model, BusConnection& bus);
    ~DbusMenuServer();
    DbusMenuServer(const DbusMenuServer&) = delete;
    DbusMenuServer& operator=(const DbusMenuServer&) = delete;

    // Serves the object; false (with the reason logged by the caller) if sd-bus refused.
    bool exportObject();

private:
    struct Handlers;
    void onUpdate(const TrayMenuModel::Update& update);

    TrayMenuModel& model_;
    BusConnection& bus_;
    linux_platform::SdBusSlot slot_;
    Lifetime life_;
};

} // namespace lumenkey
