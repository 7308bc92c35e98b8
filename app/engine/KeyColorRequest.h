#pragma once

#include "app/lighting/Frame.h"
#include "lowlevel/KeyTable.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenkey {

// A request to colour keys, as callers give it: names or group names (any
// letter case) with "#rrggbb" colours, in their order (a later entry wins over
// an earlier one for the same key).
using KeyColorNames = std::vector<std::pair<std::string, std::string>>;

// More entries than this in one request are refused: there are 100 keys and 7
// groups.
inline constexpr size_t kMaxKeyColorEntries = 256;

// One key's outcome: its colour, or none (an empty colour: the key is cleared).
struct KeyColorChange {
    const KeyDefinition* key = nullptr;
    std::optional<Rgb> color;
};

struct KeyColorProblem {
    enum class Kind { unknownKey, invalidValue, tooMany } kind;
    std::string message;
};

// Checks a whole request before anything of it is used: every name must name a
// key or a group, every colour be "#rrggbb" (or, with `emptyClears`, empty).
// One change per key named, groups expanded, in the table's order.
std::variant<std::vector<KeyColorChange>, KeyColorProblem> resolveKeyColors(const KeyColorNames& request,
                                                                            bool emptyClears);

} // namespace lumenkey
