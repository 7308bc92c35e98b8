#include "app/gui/DbusMenuLayout.h"

#include "app/tray/DbusMenuServer.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace lumenkey {

namespace {

// The value of a known property, read when its variant holds the type the
// protocol gives it; 0 when skipped, <0 on a malformed message.
int readString(sd_bus_message* m, const char* contents, std::string& out) {
    if (std::strcmp(contents, "s") != 0) {
        return 0;
    }
    const char* text = nullptr;
    const int r = sd_bus_message_read(m, "s", &text);
    if (r > 0) {
        out = text;
    }
    return r;
}

int readBool(sd_bus_message* m, const char* contents, bool& out) {
    if (std::strcmp(contents, "b") != 0) {
        return 0;
    }
    int value = 0;
    const int r = sd_bus_message_read(m, "b", &value);
    if (r > 0) {
        out = value != 0;
    }
    return r;
}

// "aas": only the first combination; a menu shows one.
int readShortcut(sd_bus_message* m, const char* contents, std::vector<std::string>& out) {
    if (std::strcmp(contents, "aas") != 0) {
        return 0;
    }
    int r = sd_bus_message_enter_container(m, 'a', "as");
    if (r <= 0) {
        return r;
    }
    out.clear();
    bool first = true;
    while ((r = sd_bus_message_enter_container(m, 'a', "s")) > 0) {
        const char* key = nullptr;
        std::size_t keys = 0;
        while ((r = sd_bus_message_read(m, "s", &key)) > 0) {
            // Modifiers and one key: a handful at most.
            if (first && ++keys <= 8) {
                out.emplace_back(key);
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        first = false;
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int readProperty(sd_bus_message* m, std::string_view name, const char* contents, DbusMenuItem& item) {
    if (name == "label") {
        return readString(m, contents, item.label);
    }
    if (name == "enabled") {
        return readBool(m, contents, item.enabled);
    }
    if (name == "visible") {
        return readBool(m, contents, item.visible);
    }
    if (name == "shortcut") {
        return readShortcut(m, contents, item.shortcut);
    }
    if (name == DbusMenuServer::kToolTipProperty) {
        return readString(m, contents, item.toolTip);
    }
    if (name == "toggle-state") {
        return std::strcmp(contents, "i") == 0 ? sd_bus_message_read(m, "i", &item.toggleState) : 0;
    }
    std::string text;
    const int r = readString(m, contents, text);
    if (r <= 0) {
        return r;
    }
    if (name == "type") {
        item.separator = text == "separator";
    } else if (name == "toggle-type") {
        item.toggle = text == "checkmark" ? DbusMenuItem::Toggle::checkmark
                      : text == "radio"   ? DbusMenuItem::Toggle::radio
                                          : DbusMenuItem::Toggle::none;
    } else if (name == "children-display") {
        item.submenu = text == "submenu";
    }
    return r;
}

int readLayout(sd_bus_message* m, DbusMenuItem& item, int depth, std::size_t& count, std::set<int32_t>& seen) {
    if (depth > kMostDbusMenuDepth || ++count > kMostDbusMenuItems) {
        return -E2BIG;
    }
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    r = sd_bus_message_read(m, "i", &item.id);
    if (r >= 0) {
        r = readDbusMenuProperties(m, item);
    }
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "v");
    }
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
        DbusMenuItem child;
        r = readLayout(m, child, depth + 1, count, seen);
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        // One action per id: a second item of the same id would take the first's.
        if (r >= 0 && seen.insert(child.id).second) {
            item.children.push_back(std::move(child));
        }
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(m);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

const std::vector<std::string>& dbusMenuPropertiesShown() {
    static const std::vector<std::string> names = {
        "type",
        "label",
        "enabled",
        "visible",
        "toggle-type",
        "toggle-state",
        "children-display",
        "shortcut",
        DbusMenuServer::kToolTipProperty,
    };
    return names;
}

int readDbusMenuProperties(sd_bus_message* m, DbusMenuItem& item) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        char type = 0;
        const char* contents = nullptr;
        r = sd_bus_message_read(m, "s", &name);
        if (r >= 0) {
            r = sd_bus_message_peek_type(m, &type, &contents);
        }
        if (r >= 0) {
            r = sd_bus_message_enter_container(m, 'v', contents);
        }
        if (r >= 0) {
            r = readProperty(m, name, contents, item);
        }
        if (r == 0) {
            r = sd_bus_message_skip(m, contents);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        if (r < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

void resetDbusMenuProperty(DbusMenuItem& item, std::string_view name) {
    const DbusMenuItem defaults;
    if (name == "label") {
        item.label = defaults.label;
    } else if (name == "enabled") {
        item.enabled = defaults.enabled;
    } else if (name == "visible") {
        item.visible = defaults.visible;
    } else if (name == "type") {
        item.separator = defaults.separator;
    } else if (name == "toggle-type") {
        item.toggle = defaults.toggle;
    } else if (name == "toggle-state") {
        item.toggleState = defaults.toggleState;
    } else if (name == "children-display") {
        item.submenu = defaults.submenu;
    } else if (name == "shortcut") {
        item.shortcut.clear();
    } else if (name == DbusMenuServer::kToolTipProperty) {
        item.toolTip.clear();
    }
}

int readDbusMenuLayout(sd_bus_message* m, DbusMenuItem& item) {
    std::size_t count = 0;
    std::set<int32_t> seen = {0};  // the root's
    return readLayout(m, item, 0, count, seen);
}

std::string qtMenuText(std::string_view label) {
    std::string out;
    out.reserve(label.size() + 2);
    bool mnemonic = false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '&') {
            out += "&&";
        } else if (c != '_') {
            out += c;
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            out += '_';
            ++i;
        } else if (!mnemonic && i + 1 < label.size()) {
            out += '&';  // only the first marks a key
            mnemonic = true;
        }
        // A lone '_' after the mnemonic, or at the end, marks nothing and shows nothing.
    }
    return out;
}

} // namespace lumenkey
