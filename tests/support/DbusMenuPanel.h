#pragma once

// A panel's side of a StatusNotifierItem's menu, over com.canonical.dbusmenu
// on a bus connection of its own: finds an item by its label and clicks it.

#include "app/tray/DbusMenuServer.h"
#include "platform/linux/SdBusHandles.h"
#include "tests/support/BusClient.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace lumenkey::testing {

// The id of the menu item labelled `label` in a GetLayout reply, at any depth.
inline std::optional<int32_t> findMenuItem(sd_bus_message* reply, const std::string& label) {
    std::optional<int32_t> found;
    if (sd_bus_message_enter_container(reply, 'r', "ia{sv}av") <= 0) {
        return found;
    }
    int32_t id = -1;
    sd_bus_message_read(reply, "i", &id);
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        const char* text = nullptr;
        if (std::strcmp(key, "label") == 0 && sd_bus_message_enter_container(reply, 'v', "s") > 0) {
            sd_bus_message_read(reply, "s", &text);
            sd_bus_message_exit_container(reply);
            if (text != nullptr && label == text) {
                found = id;
            }
        } else {
            sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        if (const auto child = findMenuItem(reply, label); child && !found) {
            found = child;
        }
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    return found;
}

class DbusMenuPanel {
public:
    explicit DbusMenuPanel(const std::string& address) : bus_(connectToBus(address)) {}
    bool started() const { return bus_ != nullptr; }

    // The id of the item with `label` in the menu of the item that `service` serves.
    std::optional<int32_t> itemId(const std::string& service, const std::string& label) {
        sd_bus_message* reply = nullptr;
        linux_platform::SdBusError error;
        if (sd_bus_call_method(bus_.get(), service.c_str(), DbusMenuServer::kObjectPath, "com.canonical.dbusmenu",
                               "GetLayout", error.get(), &reply, "iias", 0, -1, 1, "label") < 0) {
            return std::nullopt;
        }
        const linux_platform::SdBusMessage owned(reply);
        uint32_t revision = 0;
        sd_bus_message_read(reply, "u", &revision);
        return findMenuItem(reply, label);
    }

    bool click(const std::string& service, int32_t id) {
        linux_platform::SdBusError error;
        return sd_bus_call_method(bus_.get(), service.c_str(), DbusMenuServer::kObjectPath, "com.canonical.dbusmenu",
                                  "Event", error.get(), nullptr, "isvu", id, "clicked", "i", 0, 0u) >= 0;
    }

private:
    linux_platform::SdBus bus_;
};

} // namespace lumenkey::testing
