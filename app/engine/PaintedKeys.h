#pragma once

#include "app/engine/KeyColorRequest.h"
#include "app/lighting/KeyColorLayer.h"
#include "app/settings/EffectSettings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace lumenkey {

// The user's own colours on keys: the keyColors setting, a map from key names
// to "#rrggbb" that frames draw in place of the background on those keys.

// The layer a frame draws, from the setting's well-shaped entries (any letter
// case; a key named twice takes the colour of its upper-case name). Built when
// the setting changes (EffectSettings::derived), not per frame.
KeyColorLayer paintedLayerFrom(const nlohmann::json& keyColors);

// The painted keys in the key table's order, with their colours.
std::vector<std::pair<const KeyDefinition*, Rgb>> paintedKeys(const EffectSettings& settings);

// Paints and clears keys as `request` says (an empty colour clears), stored at
// once; entries of the file that name no key of the request stay as they are.
// The problem, storing nothing, when any entry is bad.
std::optional<KeyColorProblem> paintKeys(EffectSettings& settings, const KeyColorNames& request);
// Clears every painted key; entries that name no key stay.
void clearPaintedKeys(EffectSettings& settings);

} // namespace lumenkey
