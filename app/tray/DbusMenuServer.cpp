#include "app/tray/DbusMenuServer.h"

#include "app/bus/BusConnection.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace lumenkey {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// dbusmenu labels mark a mnemonic with '_': a literal one is doubled.
std::string escapedLabel(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out += c;
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

// Whether a property is wanted: an empty list asks for all of them.
bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) {
        return true;
    }
    for (const std::string& each : names) {
        if (each == name) {
            return true;
        }
    }
    return false;
}

int appendString(sd_bus_message* m, const std::vector<std::string>& names, const char* key, const std::string& value) {
    if (!wanted(names, key)) {
        return 0;
    }
    return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}

int appendBool(sd_bus_message* m, const std::vector<std::string>& names, const char* key, bool value) {
    if (!wanted(names, key)) {
        return 0;
    }
    return sd_bus_message_append(m, "{sv}", key, "b", static_cast<int>(value));
}

// The a{sv} of one item.
int appendProperties(sd_bus_message* m, const TrayMenuItem& item, const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    if (item.kind == TrayMenuItem::Kind::separator) {
        r = appendString(m, names, "type", "separator");
    } else {
        r = appendString(m, names, "label", escapedLabel(item.label));
        if (r >= 0 && item.toggle != TrayMenuItem::Toggle::none) {
            r = appendString(m, names, "toggle-type", item.toggle == TrayMenuItem::Toggle::radio ? "radio" : "checkmark");
            if (r >= 0 && wanted(names, "toggle-state")) {
                r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", item.checked ? 1 : 0);
            }
        }
        if (r >= 0) {
            r = appendBool(m, names, "enabled", item.enabled);
        }
    }
    if (r >= 0) {
        r = appendBool(m, names, "visible", item.visible);
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

// One (ia{sv}av) item of the layout; the root lists the items as its children.
int appendItem(sd_bus_message* m, const TrayMenuItem& item, const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(m, "i", item.id);
    }
    if (r >= 0) {
        r = appendProperties(m, item, names);
    }
    if (r >= 0) {
        r = sd_bus_message_append(m, "av", 0);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int appendRoot(sd_bus_message* m, const TrayMenuModel& model, int depth, const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(m, "ia{sv}", 0, 1, "children-display", "s", "submenu");
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "v");
    }
    if (r >= 0 && depth != 0) {
        for (const TrayMenuItem& item : model.items()) {
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) {
                r = appendItem(m, item, names);
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(m);
            }
            if (r < 0) {
                break;
            }
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// a(ia{sv}): the properties of each item named that the menu has; an item a
// panel still remembers but the menu no longer has is left out.
int appendItemsProperties(sd_bus_message* m, const TrayMenuModel& model, const std::vector<int32_t>& ids,
                          const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (int32_t id : ids) {
        const TrayMenuItem* item = model.item(id);
        if (item == nullptr || r < 0) {
            continue;
        }
        r = sd_bus_message_open_container(m, 'r', "ia{sv}");
        if (r >= 0) {
            r = sd_bus_message_append(m, "i", id);
        }
        if (r >= 0) {
            r = appendProperties(m, *item, names);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The reply to `call`, owned by `reply`.
int newReply(sd_bus_message* call, linux_platform::SdBusMessage& reply) {
    sd_bus_message* made = nullptr;
    const int r = sd_bus_message_new_method_return(call, &made);
    reply.reset(made);
    return r;
}

int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) {
        return r;
    }
    const char* text = nullptr;
    while ((r = sd_bus_message_read(m, "s", &text)) > 0) {
        out.emplace_back(text);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int readInts(sd_bus_message* m, std::vector<int32_t>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) {
        return r;
    }
    int32_t value = 0;
    while ((r = sd_bus_message_read(m, "i", &value)) > 0) {
        out.push_back(value);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

struct DbusMenuServer::Handlers {
    static DbusMenuServer& self(void* userdata) { return *static_cast<DbusMenuServer*>(userdata); }

    static int getLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DbusMenuServer& server = self(userdata);
        int32_t parent = 0;
        int32_t depth = -1;
        std::vector<std::string> names;
        int r = sd_bus_message_read(call, "ii", &parent, &depth);
        if (r >= 0) {
            r = readStrings(call, names);
        }
        linux_platform::SdBusMessage owned;
        if (r < 0 || (r = newReply(call, owned)) < 0) {
            return r;
        }
        sd_bus_message* reply = owned.get();
        r = sd_bus_message_append(reply, "u", server.model_.revision());
        if (parent == 0) {
            if (r >= 0) {
                r = appendRoot(reply, server.model_, depth, names);
            }
        } else {
            const TrayMenuItem* item = server.model_.item(parent);
            if (item == nullptr) {
                return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
            }
            if (r >= 0) {
                r = appendItem(reply, *item, names);
            }
        }
        return r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
    }

    static int getGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        DbusMenuServer& server = self(userdata);
        std::vector<int32_t> ids;
        std::vector<std::string> names;
        int r = readInts(call, ids);
        if (r >= 0) {
            r = readStrings(call, names);
        }
        linux_platform::SdBusMessage reply;
        if (r < 0 || (r = newReply(call, reply)) < 0) {
            return r;
        }
        r = appendItemsProperties(reply.get(), server.model_, ids, names);
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static int getProperty(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DbusMenuServer& server = self(userdata);
        int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(call, "is", &id, &name);
        if (r < 0) {
            return r;
        }
        const TrayMenuItem* item = server.model_.item(id);
        if (item == nullptr) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
        }
        const std::string key = name;
        if (key == "label" && item->kind == TrayMenuItem::Kind::action) {
            return sd_bus_reply_method_return(call, "v", "s", escapedLabel(item->label).c_str());
        }
        if (key == "enabled") {
            return sd_bus_reply_method_return(call, "v", "b", static_cast<int>(item->enabled));
        }
        if (key == "visible") {
            return sd_bus_reply_method_return(call, "v", "b", static_cast<int>(item->visible));
        }
        if (key == "type" && item->kind == TrayMenuItem::Kind::separator) {
            return sd_bus_reply_method_return(call, "v", "s", "separator");
        }
        if (key == "toggle-state" && item->toggle != TrayMenuItem::Toggle::none) {
            return sd_bus_reply_method_return(call, "v", "i", item->checked ? 1 : 0);
        }
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);
    }

    // Clicks act once the panel has its answer, and never from inside sd-bus.
    static void clicked(DbusMenuServer& server, int32_t id) {
        server.bus_.mainQueue().post([&server, id, alive = std::weak_ptr<bool>(server.alive_)] {
            if (!alive.expired()) {
                (void)server.model_.activate(id);
            }
        });
    }

    static int event(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        int32_t id = 0;
        const char* kind = nullptr;
        const int r = sd_bus_message_read(call, "is", &id, &kind);
        if (r < 0) {
            return r;
        }
        if (std::strcmp(kind, "clicked") == 0) {
            clicked(self(userdata), id);
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int eventGroup(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        if (r < 0) {
            return r;
        }
        std::vector<int32_t> unknown;
        while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            int32_t id = 0;
            const char* kind = nullptr;
            r = sd_bus_message_read(call, "is", &id, &kind);
            if (r < 0) {
                return r;
            }
            const std::string what = kind;
            if (self(userdata).model_.item(id) == nullptr) {
                unknown.push_back(id);
            } else if (what == "clicked") {
                clicked(self(userdata), id);
            }
            r = sd_bus_message_skip(call, "vu");
            if (r >= 0) {
                r = sd_bus_message_exit_container(call);
            }
            if (r < 0) {
                return r;
            }
        }
        linux_platform::SdBusMessage reply;
        if (r < 0 || (r = newReply(call, reply)) < 0) {
            return r;
        }
        r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(), unknown.size() * sizeof(int32_t));
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // The menu is about to open: bring it up to date (the login item, which
    // nothing announces); what changes goes out as signals.
    static int aboutToShow(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        int32_t id = 0;
        const int r = sd_bus_message_read(call, "i", &id);
        if (r < 0) {
            return r;
        }
        self(userdata).model_.refresh();
        return sd_bus_reply_method_return(call, "b", 0);
    }

    static int aboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        std::vector<int32_t> ids;
        const int r = readInts(call, ids);
        if (r < 0) {
            return r;
        }
        self(userdata).model_.refresh();
        return sd_bus_reply_method_return(call, "aiai", 0, 0);
    }

    static int property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* name,
                        sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
        const std::string key = name;
        if (key == "Version") {
            return sd_bus_message_append(reply, "u", 3u);
        }
        if (key == "TextDirection") {
            return sd_bus_message_append(reply, "s", "ltr");
        }
        if (key == "Status") {
            return sd_bus_message_append(reply, "s", "normal");
        }
        return sd_bus_message_append(reply, "as", 0);  // IconThemePath
    }
};

DbusMenuServer::DbusMenuServer(TrayMenuModel& model, BusConnection& bus) : model_(model), bus_(bus) {}

DbusMenuServer::~DbusMenuServer() { model_.setOnUpdate(nullptr); }

bool DbusMenuServer::exportObject() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD_WITH_NAMES("GetLayout", "iias", SD_BUS_PARAM(parentId) SD_BUS_PARAM(recursionDepth)
                                 SD_BUS_PARAM(propertyNames), "u(ia{sv}av)", SD_BUS_PARAM(revision) SD_BUS_PARAM(layout),
                                 &Handlers::getLayout, 0),
        SD_BUS_METHOD_WITH_NAMES("GetGroupProperties", "aias", SD_BUS_PARAM(ids) SD_BUS_PARAM(propertyNames),
                                 "a(ia{sv})", SD_BUS_PARAM(properties), &Handlers::getGroupProperties, 0),
        SD_BUS_METHOD_WITH_NAMES("GetProperty", "is", SD_BUS_PARAM(id) SD_BUS_PARAM(name), "v", SD_BUS_PARAM(value),
                                 &Handlers::getProperty, 0),
        SD_BUS_METHOD_WITH_NAMES("Event", "isvu", SD_BUS_PARAM(id) SD_BUS_PARAM(eventId) SD_BUS_PARAM(data)
                                 SD_BUS_PARAM(timestamp), "", , &Handlers::event, 0),
        SD_BUS_METHOD_WITH_NAMES("EventGroup", "a(isvu)", SD_BUS_PARAM(events), "ai", SD_BUS_PARAM(idErrors),
                                 &Handlers::eventGroup, 0),
        SD_BUS_METHOD_WITH_NAMES("AboutToShow", "i", SD_BUS_PARAM(id), "b", SD_BUS_PARAM(needUpdate),
                                 &Handlers::aboutToShow, 0),
        SD_BUS_METHOD_WITH_NAMES("AboutToShowGroup", "ai", SD_BUS_PARAM(ids), "aiai",
                                 SD_BUS_PARAM(updatesNeeded) SD_BUS_PARAM(idErrors),
                                 &Handlers::aboutToShowGroup, 0),
        SD_BUS_SIGNAL_WITH_NAMES("ItemsPropertiesUpdated", "a(ia{sv})a(ias)",
                                 SD_BUS_PARAM(updatedProps) SD_BUS_PARAM(removedProps), 0),
        SD_BUS_SIGNAL_WITH_NAMES("LayoutUpdated", "ui", SD_BUS_PARAM(revision) SD_BUS_PARAM(parent), 0),
        SD_BUS_SIGNAL_WITH_NAMES("ItemActivationRequested", "iu", SD_BUS_PARAM(id) SD_BUS_PARAM(timestamp), 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.get(), &slot, kObjectPath, kInterface, kVtable, this) < 0) {
        return false;
    }
    slot_.reset(slot);
    model_.setOnUpdate([this](const TrayMenuModel::Update& update) { onUpdate(update); });
    return true;
}

void DbusMenuServer::onUpdate(const TrayMenuModel::Update& update) {
    if (update.layoutChanged) {
        (void)sd_bus_emit_signal(bus_.get(), kObjectPath, kInterface, "LayoutUpdated", "ui", model_.revision(), 0);
        bus_.processSoon();
        return;
    }
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(bus_.get(), &signal, kObjectPath, kInterface, "ItemsPropertiesUpdated") < 0) {
        return;
    }
    const linux_platform::SdBusMessage owned(signal);
    const std::vector<int32_t> ids(update.changed.begin(), update.changed.end());
    int r = appendItemsProperties(signal, model_, ids, {});
    if (r >= 0) {
        r = sd_bus_message_append(signal, "a(ias)", 0);
    }
    if (r >= 0) {
        (void)sd_bus_send(bus_.get(), signal, nullptr);
        bus_.processSoon();
    }
}

} // namespace lumenkey
