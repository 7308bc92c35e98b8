#include "app/engine/PaintedKeys.h"

#include "lowlevel/KeyNames.h"

#include <algorithm>

namespace lumenkey {

namespace {

// Each painted key once: where a hand edit named a key in two letter cases,
// the upper-case name (the one the program writes) wins.
std::vector<std::pair<const KeyDefinition*, Rgb>> keysOf(const nlohmann::json& keyColors) {
    std::vector<std::optional<Rgb>> colors(litKeys().size());
    std::vector<bool> fromStoredName(litKeys().size(), false);
    const auto lit = litKeys();
    for (const auto& [name, value] : keyColors.items()) {
        const KeyDefinition* key = keyNamed(name);
        const std::optional<Rgb> color = value.is_string() ? parseHexColor(value.get_ref<const std::string&>())
                                                           : std::nullopt;
        if (key == nullptr || !color) {
            continue;  // left out where it was read, and said there
        }
        const size_t place = litIndex(*key);
        const bool stored = name == key->name;
        if (!colors[place] || stored || !fromStoredName[place]) {
            colors[place] = color;
            fromStoredName[place] = stored;
        }
    }
    std::vector<std::pair<const KeyDefinition*, Rgb>> keys;
    for (size_t i = 0; i < colors.size(); ++i) {
        if (colors[i]) {
            keys.emplace_back(lit[i], *colors[i]);
        }
    }
    return keys;
}

// The stored map, or a new one when the file holds something else there.
nlohmann::json storedMap(const EffectSettings& settings) {
    std::optional<nlohmann::json> stored = settings.storedStructured(setting::keyColors.row());
    return stored && stored->is_object() ? std::move(*stored) : nlohmann::json::object();
}

// Removes every entry naming `key`, in whatever letter case.
void forget(nlohmann::json& map, const KeyDefinition& key) {
    for (auto entry = map.begin(); entry != map.end();) {
        entry = keyNamed(entry.key()) == &key ? map.erase(entry) : std::next(entry);
    }
}

} // namespace

KeyColorLayer paintedLayerFrom(const nlohmann::json& keyColors) {
    KeyColorLayer layer;
    for (const auto& [key, color] : keysOf(keyColors)) {
        layer.set(key->row, key->column, color);
    }
    return layer;
}

std::vector<std::pair<const KeyDefinition*, Rgb>> paintedKeys(const EffectSettings& settings) {
    return keysOf(*settings.structured(setting::keyColors));
}

std::optional<KeyColorProblem> paintKeys(EffectSettings& settings, const KeyColorNames& request) {
    auto resolved = resolveKeyColors(request, true);
    if (auto* problem = std::get_if<KeyColorProblem>(&resolved)) {
        return std::move(*problem);
    }
    nlohmann::json map = storedMap(settings);
    for (const KeyColorChange& change : std::get<std::vector<KeyColorChange>>(resolved)) {
        forget(map, *change.key);
        if (change.color) {
            map[std::string(change.key->name)] = hexColor(*change.color);
        }
    }
    settings.writeStructured(setting::keyColors.row(), std::move(map));
    return std::nullopt;
}

void clearPaintedKeys(EffectSettings& settings) {
    nlohmann::json map = storedMap(settings);
    for (const KeyDefinition* key : litKeys()) {
        forget(map, *key);
    }
    settings.writeStructured(setting::keyColors.row(), std::move(map));
}

} // namespace lumenkey
