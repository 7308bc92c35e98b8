#include "app/tray/DbusMenuServer.h"

#include "app/bus/BusConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace lumenkey {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// The most one call may ask. A panel asks about the items it shows (a few
// dozen) and the properties it knows (about a dozen); a question far larger is
// no panel's, and reading it through would hold the main loop.
constexpr std::size_t kMostIdsAsked = 1024;
constexpr std::size_t kMostNamesAsked = 256;
constexpr std::size_t kMostEventsSent = 1024;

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

// The properties an item has, one bit each: what a caller asks for is read
// once into a mask, so answering costs the same whatever the caller names.
enum PropertyBit : unsigned {
    kType = 1u << 0,
    kLabel = 1u << 1,
    kEnabled = 1u << 2,
    kVisible = 1u << 3,
    kToggleType = 1u << 4,
    kToggleState = 1u << 5,
    kChildrenDisplay = 1u << 6,
    kAllProperties = (1u << 7) - 1,  // what a caller that names none gets
    // Only for a caller that names them: the program's own popup. A panel's
    // menu takes no keys of ours and shows no tooltips.
    kShortcut = 1u << 7,
    kToolTip = 1u << 8,
};

unsigned propertyBit(std::string_view name) {
    static constexpr std::pair<std::string_view, unsigned> kNames[] = {
        {"type", kType},           {"label", kLabel},
        {"enabled", kEnabled},     {"visible", kVisible},
        {"toggle-type", kToggleType}, {"toggle-state", kToggleState},
        {"children-display", kChildrenDisplay},
        {"shortcut", kShortcut},      {DbusMenuServer::kToolTipProperty, kToolTip},
    };
    for (const auto& [known, bit] : kNames) {
        if (name == known) {
            return bit;
        }
    }
    return 0;  // a property no item here has
}

int appendString(sd_bus_message* m, unsigned wanted, unsigned bit, const char* key, const std::string& value) {
    if ((wanted & bit) == 0) {
        return 0;
    }
    return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}

int appendBool(sd_bus_message* m, unsigned wanted, unsigned bit, const char* key, bool value) {
    if ((wanted & bit) == 0) {
        return 0;
    }
    return sd_bus_message_append(m, "{sv}", key, "b", static_cast<int>(value));
}

// The a{sv} of one item: of the properties in `wanted`, those the item has.
// A choice group's title that has its items under it is shown as a submenu,
// which can be opened (enabled).
int appendProperties(sd_bus_message* m, const TrayMenuItem& item, unsigned wanted, bool submenu = false) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    if (submenu) {
        r = appendString(m, wanted, kLabel, "label", escapedLabel(item.label));
        if (r >= 0) {
            r = appendString(m, wanted, kChildrenDisplay, "children-display", "submenu");
        }
        if (r >= 0) {
            r = appendBool(m, wanted, kEnabled, "enabled", true);
        }
    } else if (item.kind == TrayMenuItem::Kind::separator) {
        r = appendString(m, wanted, kType, "type", "separator");
    } else {
        r = appendString(m, wanted, kLabel, "label", escapedLabel(item.label));
        if (r >= 0 && item.toggle != TrayMenuItem::Toggle::none) {
            r = appendString(m, wanted, kToggleType, "toggle-type",
                             item.toggle == TrayMenuItem::Toggle::radio ? "radio" : "checkmark");
            if (r >= 0 && (wanted & kToggleState) != 0) {
                r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", item.checked ? 1 : 0);
            }
        }
        if (r >= 0) {
            r = appendBool(m, wanted, kEnabled, "enabled", item.enabled);
        }
        if (r >= 0 && item.quitShortcut && (wanted & kShortcut) != 0) {
            r = sd_bus_message_append(m, "{sv}", "shortcut", "aas", 1, 2, "Control", "q");
        }
        if (r >= 0 && !item.toolTip.empty()) {
            r = appendString(m, wanted, kToolTip, DbusMenuServer::kToolTipProperty, item.toolTip);
        }
    }
    if (r >= 0) {
        r = appendBool(m, wanted, kVisible, "visible", item.visible);
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

} // namespace

// Where each item hangs on a panel: under the root, or, with the choice
// groups as submenus, each group's items under its title ("backgroundTitle"
// over the "background:" items, "profilesTitle" over the "profile:" ones).
// Order, texts, check marks and ids stay the model's.
struct MenuShape {
    std::vector<int32_t> parentOf;  // per item, in the model's order: 0 (the root) or its title's id
    std::vector<int32_t> submenus;  // the titles with items under them

    bool isSubmenu(int32_t id) const { return std::find(submenus.begin(), submenus.end(), id) != submenus.end(); }
};

namespace {

MenuShape shapeOf(const TrayMenuModel& model, bool groupsAsSubmenus) {
    const std::vector<TrayMenuItem>& items = model.items();
    MenuShape shape;
    shape.parentOf.assign(items.size(), 0);
    if (!groupsAsSubmenus) {
        return shape;
    }
    constexpr std::string_view kTitle = "Title";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view name = items[i].name;
        if (name.size() <= kTitle.size() || name.substr(name.size() - kTitle.size()) != kTitle) {
            continue;
        }
        std::string group(name.substr(0, name.size() - kTitle.size()));
        if (group.back() == 's') {
            group.pop_back();  // "profilesTitle" over "profile:"
        }
        group += ':';
        std::size_t member = i + 1;
        for (; member < items.size() && items[member].name.rfind(group, 0) == 0; ++member) {
            shape.parentOf[member] = items[i].id;
        }
        if (member > i + 1) {
            shape.submenus.push_back(items[i].id);
        }
    }
    return shape;
}

// One (ia{sv}av) item of the layout with what hangs under it, `depth` levels
// down (-1: all).
int appendItem(sd_bus_message* m, const TrayMenuModel& model, const MenuShape& shape, int32_t id, int depth,
               unsigned wanted) {
    const std::vector<TrayMenuItem>& items = model.items();
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(m, "i", id);
    }
    if (r >= 0) {
        if (id == 0) {
            r = sd_bus_message_append(m, "a{sv}", 1, "children-display", "s", "submenu");
        } else {
            const TrayMenuItem* item = model.item(id);
            r = item == nullptr ? -EINVAL : appendProperties(m, *item, wanted, shape.isSubmenu(id));
        }
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "v");
    }
    for (std::size_t i = 0; i < items.size() && r >= 0 && depth != 0; ++i) {
        if (shape.parentOf[i] != id) {
            continue;
        }
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) {
            r = appendItem(m, model, shape, items[i].id, depth < 0 ? depth : depth - 1, wanted);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// a(ia{sv}): the properties of each item named that the menu has, each item
// once however often it is named; an item a panel still remembers but the
// menu no longer has is left out. The answer is thus never larger than the
// whole menu.
int appendItemsProperties(sd_bus_message* m, const TrayMenuModel& model, const MenuShape& shape,
                          std::span<const int32_t> ids, unsigned wanted) {
    const std::vector<TrayMenuItem>& items = model.items();
    std::vector<bool> answered(items.size(), false);
    int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (std::size_t i = 0; i < ids.size() && r >= 0; ++i) {
        const auto found =
            std::find_if(items.begin(), items.end(), [id = ids[i]](const TrayMenuItem& item) { return item.id == id; });
        const auto index = static_cast<std::size_t>(found - items.begin());
        if (found == items.end() || answered[index]) {
            continue;
        }
        answered[index] = true;
        r = sd_bus_message_open_container(m, 'r', "ia{sv}");
        if (r >= 0) {
            r = sd_bus_message_append(m, "i", found->id);
        }
        if (r >= 0) {
            r = appendProperties(m, *found, wanted, shape.isSubmenu(found->id));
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

// An `as` of property names as the mask of those an item can have; an empty
// list asks for all of them. -E2BIG past kMostNamesAsked, read no further.
int readWanted(sd_bus_message* m, unsigned& wanted) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) {
        return r;
    }
    std::size_t count = 0;
    unsigned bits = 0;
    const char* text = nullptr;
    while ((r = sd_bus_message_read(m, "s", &text)) > 0) {
        if (++count > kMostNamesAsked) {
            return -E2BIG;
        }
        bits |= propertyBit(text);
    }
    wanted = count == 0 ? kAllProperties : bits;
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// An `ai`, in place; -E2BIG past kMostIdsAsked.
int readIds(sd_bus_message* m, std::span<const int32_t>& ids) {
    const void* data = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r < 0) {
        return r;
    }
    if (size / sizeof(int32_t) > kMostIdsAsked) {
        return -E2BIG;
    }
    ids = std::span<const int32_t>(static_cast<const int32_t*>(data), size / sizeof(int32_t));
    return 0;
}

// Sends `reply`, or, where the call asked too much or the answer could not be
// built or would not fit the bus, an error the caller is told in its place.
// Never lets the handler's failure reach sd-bus, whose answer to that would be
// a bare errno.
int answer(sd_bus_message* call, int built, sd_bus_message* reply, sd_bus_error* error) {
    if (built == -E2BIG) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                 "at most %zu ids, %zu property names and %zu events in one call", kMostIdsAsked,
                                 kMostNamesAsked, kMostEventsSent);
    }
    if (built < 0) {
        return sd_bus_error_set_errno(error, built);
    }
    const int sent = sd_bus_send(sd_bus_message_get_bus(call), reply, nullptr);
    if (sent == -ENOBUFS || sent == -EMSGSIZE || sent == -E2BIG) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "the answer is too large for the bus");
    }
    return sent;
}

} // namespace

struct DbusMenuServer::Handlers {
    static DbusMenuServer& self(void* userdata) { return *static_cast<DbusMenuServer*>(userdata); }

    static int getLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DbusMenuServer& server = self(userdata);
        int32_t parent = 0;
        int32_t depth = -1;
        unsigned wanted = kAllProperties;
        int r = sd_bus_message_read(call, "ii", &parent, &depth);
        if (r >= 0) {
            r = readWanted(call, wanted);
        }
        const TrayMenuItem* item = parent == 0 ? nullptr : server.model_.item(parent);
        if (r >= 0 && parent != 0 && item == nullptr) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
        }
        linux_platform::SdBusMessage reply;
        if (r >= 0) {
            r = newReply(call, reply);
        }
        if (r >= 0) {
            r = sd_bus_message_append(reply.get(), "u", server.model_.revision());
        }
        if (r >= 0) {
            r = appendItem(reply.get(), server.model_, server.shape(), item == nullptr ? 0 : parent, depth, wanted);
        }
        return answer(call, r, reply.get(), error);
    }

    static int getGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DbusMenuServer& server = self(userdata);
        std::span<const int32_t> ids;
        unsigned wanted = kAllProperties;
        int r = readIds(call, ids);
        if (r >= 0) {
            r = readWanted(call, wanted);
        }
        linux_platform::SdBusMessage reply;
        if (r >= 0) {
            r = newReply(call, reply);
        }
        if (r >= 0) {
            r = appendItemsProperties(reply.get(), server.model_, server.shape(), ids, wanted);
        }
        return answer(call, r, reply.get(), error);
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
        const bool submenu = server.shape().isSubmenu(id);
        if (key == "enabled") {
            return sd_bus_reply_method_return(call, "v", "b", static_cast<int>(item->enabled || submenu));
        }
        if (key == "children-display" && submenu) {
            return sd_bus_reply_method_return(call, "v", "s", "submenu");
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
        server.bus_.mainQueue().post(server.life_.guard([&server, id] { (void)server.model_.activate(id); }));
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

    static int eventGroup(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        std::vector<int32_t> unknown;
        std::vector<int32_t> clicks;
        std::size_t count = 0;
        while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            if (++count > kMostEventsSent) {
                r = -E2BIG;
                break;
            }
            int32_t id = 0;
            const char* kind = nullptr;
            r = sd_bus_message_read(call, "is", &id, &kind);
            if (r < 0) {
                break;
            }
            if (self(userdata).model_.item(id) == nullptr) {
                unknown.push_back(id);
            } else if (std::strcmp(kind, "clicked") == 0) {
                clicks.push_back(id);
            }
            r = sd_bus_message_skip(call, "vu");
            if (r >= 0) {
                r = sd_bus_message_exit_container(call);
            }
        }
        linux_platform::SdBusMessage reply;
        if (r >= 0) {
            r = newReply(call, reply);
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(), unknown.size() * sizeof(int32_t));
        }
        if (r >= 0) {
            // Only a group read whole acts.
            for (int32_t id : clicks) {
                clicked(self(userdata), id);
            }
        }
        return answer(call, r, reply.get(), error);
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

    static int aboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        std::span<const int32_t> ids;
        const int r = readIds(call, ids);
        if (r < 0) {
            return answer(call, r, nullptr, error);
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

DbusMenuServer::DbusMenuServer(TrayMenuModel& model, BusConnection& bus, Layout layout)
    : model_(model), bus_(bus), layout_(layout) {}

DbusMenuServer::Layout DbusMenuServer::layoutFor(std::string_view currentDesktop) {
    // A list such as "ubuntu:GNOME".
    while (!currentDesktop.empty()) {
        const std::size_t end = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, end);
        if (name == "GNOME" || name == "GNOME-Classic") {
            return Layout::groupsAsSubmenus;
        }
        currentDesktop = end == std::string_view::npos ? std::string_view() : currentDesktop.substr(end + 1);
    }
    return Layout::asTheModel;
}

MenuShape DbusMenuServer::shape() const { return shapeOf(model_, layout_ == Layout::groupsAsSubmenus); }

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
    // Only what can change: a panel's importer takes no news of an item's
    // type or toggle type (LXQt's says "Unhandled property update").
    int r = appendItemsProperties(signal, model_, shape(), update.changed, kLabel | kEnabled | kVisible | kToggleState);
    if (r >= 0) {
        r = sd_bus_message_append(signal, "a(ias)", 0);
    }
    if (r >= 0) {
        (void)sd_bus_send(bus_.get(), signal, nullptr);
        bus_.processSoon();
    }
}

} // namespace lumenkey
