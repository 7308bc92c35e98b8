/*
 * Maps each choice to its stored word and its label; reading back compares against rawValue, so
 * both directions share one spelling.
 */
#include "app/settings/WhenAway.h"

namespace lumenkey {

std::string_view rawValue(WhenAway choice) {
    switch (choice) {
    case WhenAway::keep: return "keep";
    case WhenAway::dim: return "dim";
    case WhenAway::off: return "off";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "keep";
}

std::string_view displayName(WhenAway choice) {
    switch (choice) {
    case WhenAway::keep: return "Keep lighting";
    case WhenAway::dim: return "Dim";
    case WhenAway::off: return "Turn off";
    }
    return "Keep lighting";
}

WhenAway whenAwayFromStored(std::string_view text) {
    for (WhenAway choice : kAllWhenAway) {
        if (text == rawValue(choice)) {
            return choice;
        }
    }
    return WhenAway::keep;
}

} // namespace lumenkey
