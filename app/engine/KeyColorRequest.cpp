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
    const auto lit = litKeys();
    std::array<std::optional<KeyColorChange>, kKeyPositionCount> changes;
    for (const auto& [name, colorText] : request) {
        const auto keys = keysNamed(name);
        if (!keys) {
            return KeyColorProblem{KeyColorProblem::Kind::unknownKey,
                                   "No key or group named \"" + name + "\"; ListKeys lists the keys"};
        }
        std::optional<Rgb> color = parseHexColor(colorText);
        if (!color && !(emptyClears && colorText.empty())) {
            return KeyColorProblem{KeyColorProblem::Kind::invalidValue,
                                   "\"" + colorText + "\" for " + name + " is not a colour \"#rrggbb\"" +
                                       (emptyClears ? " (or \"\" to clear the key)" : "")};
        }
        for (const KeyDefinition* key : *keys) {
            const auto place = static_cast<size_t>(std::find(lit.begin(), lit.end(), key) - lit.begin());
            changes[place] = KeyColorChange{key, color};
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
