#include "app/engine/KeyColorRequest.h"

#include "app/lighting/KeyColorLayer.h"
#include "lowlevel/KeyNames.h"
#include "lowlevel/KeyPositionMap.h"

#include <algorithm>
#include <array>

namespace lumenkey {

std::variant<std::vector<KeyColorChange>, KeyColorProblem> resolveKeyColors(const KeyColorNames& request,
                                                                            bool emptyClears) {
    if (request.size() > kMaxKeyColorEntries) {
        return KeyColorProblem{KeyColorProblem::Kind::tooMany,
                               "at most " + std::to_string(kMaxKeyColorEntries) + " keys and groups in one call, not " +
                                   std::to_string(request.size())};
    }
    // By the key's place among the keys with an LED.
    std::array<std::optional<KeyColorChange>, kKeyPositionCount> changes;
    for (const auto& [name, colorText] : request) {
        // A key's own name first: the common case, without a list made for it.
        const KeyDefinition* key = keyNamed(name);
        const auto keys = key != nullptr ? std::optional<std::vector<const KeyDefinition*>>() : keysNamed(name);
        if (key == nullptr && !keys) {
            return KeyColorProblem{KeyColorProblem::Kind::unknownKey,
                                   "No key or group named \"" + name + "\"; ListKeys lists the keys"};
        }
        std::optional<Rgb> color = parseHexColor(colorText);
        if (!color && !(emptyClears && colorText.empty())) {
            return KeyColorProblem{KeyColorProblem::Kind::invalidValue,
                                   "\"" + colorText + "\" for " + name + " is not a colour \"#rrggbb\"" +
                                       (emptyClears ? " (or \"\" to clear the key)" : "")};
        }
        if (key != nullptr) {
            changes[litIndex(*key)] = KeyColorChange{key, color};
        }
        for (const KeyDefinition* each : keys.value_or(std::vector<const KeyDefinition*>())) {
            changes[litIndex(*each)] = KeyColorChange{each, color};
        }
    }
    std::vector<KeyColorChange> result;
    for (const auto& change : changes) {
        if (change) {
            result.push_back(*change);
        }
    }
    return result;
}

} // namespace lumenkey
