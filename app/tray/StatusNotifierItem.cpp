#include "app/tray/StatusNotifierItem.h"

#include "app/bus/BusConnection.h"
#include "app/tray/StatusNotifierNames.h"

#include <algorithm>
#include <unistd.h>

namespace lumenkey {

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// a(iiay): each pixmap's size and its pixels as ARGB32 in network byte order.
int appendPixmaps(sd_bus_message* m, std::span<const TrayPixmap> picture) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const TrayPixmap& pixmap : picture) {
        if (r < 0) {
            break;
        }
        const std::size_t count = static_cast<std::size_t>(pixmap.width) * static_cast<std::size_t>(pixmap.height);
        std::string bytes(count * 4, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            const uint32_t argb = pixmap.argb[i];
            bytes[i * 4] = static_cast<char>(argb >> 24);
            bytes[i * 4 + 1] = static_cast<char>(argb >> 16);
            bytes[i * 4 + 2] = static_cast<char>(argb >> 8);
            bytes[i * 4 + 3] = static_cast<char>(argb);
        }
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) {
            r = sd_bus_message_append(m, "ii", pixmap.width, pixmap.height);
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

} // namespace

struct StatusNotifierItem::Callbacks {
    static StatusNotifierItem& self(void* userdata) { return *static_cast<StatusNotifierItem*>(userdata); }

    static int property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* name,
                        sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        StatusNotifierItem& item = self(userdata);
        const std::string key = name;
        if (key == "Category") {
            return sd_bus_message_append(reply, "s", "ApplicationStatus");
        }
        if (key == "Id") {
            return sd_bus_message_append(reply, "s", "lumenkey");
        }
        if (key == "Title") {
            return sd_bus_message_append(reply, "s", "Lumenkey");
        }
        if (key == "Status") {
            return sd_bus_message_append(reply, "s", "Active");
        }
        if (key == "WindowId") {
            return sd_bus_message_append(reply, "i", 0);
        }
        if (key == "IconAccessibleDesc") {
            return sd_bus_message_append(reply, "s", item.accessibleDescription().c_str());
        }
        if (key == "ItemIsMenu") {
            return sd_bus_message_append(reply, "b", static_cast<int>(item.itemIsMenu_));
        }
        if (key == "Menu") {
            return sd_bus_message_append(reply, "o", item.menuPath_.c_str());
        }
        if (key == "IconPixmap") {
            return appendPixmaps(reply, item.picture_);
        }
        if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") {
            return appendPixmaps(reply, {});
        }
        if (key == "ToolTip") {
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0) {
                r = sd_bus_message_append(reply, "s", "");
            }
            if (r >= 0) {
                r = appendPixmaps(reply, {});
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply, "ss", item.toolTip_.c_str(), "");
            }
            return r < 0 ? r : sd_bus_message_close_container(reply);
        }
        // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName,
        // AttentionAccessibleDesc (the item never asks for attention)
        return sd_bus_message_append(reply, "s", "");
    }

    static int activate(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return pointed(call, self(userdata).handlers_.activate);
    }

    static int contextMenu(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return pointed(call, self(userdata).handlers_.contextMenu);
    }

    static int secondaryActivate(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
        return sd_bus_reply_method_return(call, "");
    }

    static int scroll(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
        return sd_bus_reply_method_return(call, "");
    }

    // The answer is queued first, then the handler is told (which leaves
    // anything slow, such as opening a window, to a later turn of the loop).
    static int pointed(sd_bus_message* call, const std::function<void(int, int)>& handler) {
        int32_t x = 0;
        int32_t y = 0;
        const int r = sd_bus_message_read(call, "ii", &x, &y);
        if (r < 0) {
            return r;
        }
        const int replied = sd_bus_reply_method_return(call, "");
        if (handler) {
            handler(x, y);
        }
        return replied;
    }

    static int nameAcquired(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        StatusNotifierItem& item = self(userdata);
        item.nameRequest_.reset();
        if (sd_bus_message_is_method_error(reply, nullptr) != 0) {
            // Registered under the connection's own name instead.
            item.serviceName_ = item.bus_.uniqueName();
        }
        item.registerWithWatcher();
        return 0;
    }

    static int registeredReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        StatusNotifierItem& item = self(userdata);
        item.registration_.reset();
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        item.registered_ = error == nullptr;
        if (error != nullptr && !item.loggedRefusal_ &&
            !sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) &&
            !sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            item.loggedRefusal_ = true;
            item.logger_.log(std::string("Lumenkey: the system tray did not take the icon (") +
                             (error->message != nullptr ? error->message : error->name) + ")");
        }
        return 0;
    }

    // The watcher let go of an item (GNOME's does so with items it took a
    // moment before): if it is this one, it registers again, later each time
    // it is let go of again, so that a watcher that never keeps it is not
    // asked in a loop.
    static int itemUnregistered(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
        const char* service = nullptr;
        if (sd_bus_message_read(signal, "s", &service) < 0 || service == nullptr) {
            return 0;
        }
        StatusNotifierItem& item = self(userdata);
        if (!item.names(service)) {
            return 0;
        }
        item.registered_ = false;
        item.registerAgainLater();
        return 0;
    }

    // A watcher took its name (a panel started or restarted): register again.
    static int watcherOwner(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(signal, "sss", &name, &before, &after) < 0) {
            return 0;
        }
        StatusNotifierItem& item = self(userdata);
        item.registered_ = false;
        if (after != nullptr && *after != '\0') {
            item.registerWithWatcher();
        }
        return 0;
    }
};

StatusNotifierItem::StatusNotifierItem(BusConnection& bus, Logger& logger, std::string menuPath, bool itemIsMenu,
                                       Handlers handlers)
    : bus_(bus), logger_(logger), menuPath_(std::move(menuPath)), itemIsMenu_(itemIsMenu),
      handlers_(std::move(handlers)),
      serviceName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {}

StatusNotifierItem::~StatusNotifierItem() {
    life_.end();
    itemUnregistered_.reset();
    watcherOwner_.reset();
    registration_.reset();
    nameRequest_.reset();
    object_.reset();
    if (sd_bus* bus = bus_.get()) {
        (void)sd_bus_release_name_async(bus, nullptr, serviceName_.c_str(), nullptr, nullptr);
        bus_.processSoon();
    }
}

bool StatusNotifierItem::start() {
    using C = Callbacks;
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("WindowId", "i", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "s", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &C::property, 0, 0),
        SD_BUS_PROPERTY("OverlayIconName", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &C::property, 0, 0),
        SD_BUS_PROPERTY("AttentionIconName", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &C::property, 0, 0),
        SD_BUS_PROPERTY("AttentionMovieName", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("IconAccessibleDesc", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", &C::property, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &C::property, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", &C::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD_WITH_NAMES("ContextMenu", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", , &C::contextMenu, 0),
        SD_BUS_METHOD_WITH_NAMES("Activate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", , &C::activate, 0),
        SD_BUS_METHOD_WITH_NAMES("SecondaryActivate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", ,
                                 &C::secondaryActivate, 0),
        SD_BUS_METHOD_WITH_NAMES("Scroll", "is", SD_BUS_PARAM(delta) SD_BUS_PARAM(orientation), "", , &C::scroll, 0),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
        SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL_WITH_NAMES("NewStatus", "s", SD_BUS_PARAM(status), 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = bus_.get();
    sd_bus_slot* slot = nullptr;
    if (bus == nullptr || sd_bus_add_object_vtable(bus, &slot, kObjectPath, kInterface, kVtable, this) < 0) {
        return false;
    }
    object_.reset(slot);
    slot = nullptr;
    if (sd_bus_add_match(bus, &slot, kStatusNotifierWatcherOwnerMatch, &C::watcherOwner, this) >= 0) {
        watcherOwner_.reset(slot);
    }
    slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kStatusNotifierWatcher, kStatusNotifierWatcherPath, kStatusNotifierWatcher,
                            "StatusNotifierItemUnregistered", &C::itemUnregistered, this) >= 0) {
        itemUnregistered_.reset(slot);
    }
    slot = nullptr;
    if (sd_bus_request_name_async(bus, &slot, serviceName_.c_str(), 0, &C::nameAcquired, this) >= 0) {
        nameRequest_.reset(slot);
    } else {
        serviceName_ = bus_.uniqueName();
        registerWithWatcher();
    }
    bus_.processSoon();
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    sd_bus_slot* slot = nullptr;
    registration_.reset();
    if (sd_bus_call_method_async(bus_.get(), &slot, kStatusNotifierWatcher, kStatusNotifierWatcherPath,
                                 kStatusNotifierWatcher, "RegisterStatusNotifierItem", &Callbacks::registeredReply,
                                 this, "s", serviceName_.c_str()) >= 0) {
        registration_.reset(slot);
    }
    bus_.processSoon();
}

bool StatusNotifierItem::names(std::string_view service) const {
    // Watchers name an item by the service it gave, some with its object's
    // path after it, or by its connection's unique name.
    const std::string unique = bus_.uniqueName();
    const auto is = [service](const std::string& name) {
        return !name.empty() && service.substr(0, name.size()) == name &&
               (service.size() == name.size() || service[name.size()] == '/');
    };
    return is(serviceName_) || is(unique);
}

void StatusNotifierItem::registerAgainLater() {
    constexpr double kFirstDelaySeconds = 1.0;
    constexpr double kLongestDelaySeconds = 60.0;
    if (drops_ == 0) {
        logger_.log("Lumenkey: the system tray let go of the icon; registering it again");
    }
    const double delay = std::min(kLongestDelaySeconds, kFirstDelaySeconds * static_cast<double>(1u << std::min(drops_, 6u)));
    ++drops_;
    bus_.mainQueue().postAfter(delay, life_.guard([this] {
        if (!registered_ && !registration_) {
            registerWithWatcher();
        }
    }));
}

std::string StatusNotifierItem::accessibleDescription() const {
    // The tooltip's lines as one ("Lumenkey: ● Running, ...").
    std::string text;
    bool first = true;
    for (const char c : toolTip_.empty() ? std::string("Lumenkey") : toolTip_) {
        if (c == '\n') {
            text += first ? ": " : ", ";
            first = false;
        } else {
            text += c;
        }
    }
    return text;
}

void StatusNotifierItem::emit(const char* signal) {
    if (object_) {
        (void)sd_bus_emit_signal(bus_.get(), kObjectPath, kInterface, signal, "");
        bus_.processSoon();
    }
}

void StatusNotifierItem::setPicture(std::span<const TrayPixmap> picture) {
    picture_ = picture;
    emit("NewIcon");
}

void StatusNotifierItem::setToolTip(const std::string& text) {
    if (text == toolTip_) {
        return;
    }
    toolTip_ = text;
    emit("NewToolTip");
}

} // namespace lumenkey
