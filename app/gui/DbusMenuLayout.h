#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {

// One item of a com.canonical.dbusmenu menu as its server describes it, each
// property at the default the protocol gives it until the server says
// otherwise.
struct DbusMenuItem {
    enum class Toggle { none, checkmark, radio };

    int32_t id = 0;
    std::string label;  // as served: '_' marks the mnemonic, "__" is an underscore
    bool enabled = true;
    bool visible = true;
    bool separator = false;  // "type" is "separator"
    Toggle toggle = Toggle::none;
    int32_t toggleState = -1;  // 1 checked, 0 not, anything else neither
    bool submenu = false;      // "children-display" is "submenu"
    // "shortcut": the keys of the first combination ("Control", "q").
    std::vector<std::string> shortcut;
    std::string toolTip;  // this program's own (DbusMenuServer::kToolTipProperty)
    std::vector<DbusMenuItem> children;
};

// What a reader takes from a server at most; a menu beyond it is refused
// rather than read on (no menu a person reads is anywhere near).
inline constexpr std::size_t kMostDbusMenuItems = 4096;
inline constexpr int kMostDbusMenuDepth = 16;

// The properties this program shows, for GetLayout's list of names; a server
// that knows some of them sends those.
const std::vector<std::string>& dbusMenuPropertiesShown();

// Reads an a{sv} of properties into `item`: those it knows with the type the
// protocol gives them; others, and known ones of another type, are skipped.
int readDbusMenuProperties(sd_bus_message* m, DbusMenuItem& item);
// Puts a property the server removed back to its default.
void resetDbusMenuProperty(DbusMenuItem& item, std::string_view name);
// Reads one (ia{sv}av) item with everything under it into `item`. -E2BIG past
// kMostDbusMenuItems items or kMostDbusMenuDepth levels; an item whose id came
// before is left out with what hangs under it.
int readDbusMenuLayout(sd_bus_message* m, DbusMenuItem& item);

// A dbusmenu label as Qt writes one: the mnemonic's '_' becomes '&', "__" an
// underscore, and a '&' of the text "&&".
std::string qtMenuText(std::string_view label);

} // namespace lumenkey
