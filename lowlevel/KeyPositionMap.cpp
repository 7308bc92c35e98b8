/*
 * Builds two compile-time tables from the key table: the keys with an LED, in order, and an array
 * indexed by virtual key code that keyPosition reads directly. Codes outside the array or without
 * an LED give no position.
 */
#include "lowlevel/KeyPositionMap.h"

#include "lowlevel/KeyTable.h"

#include <algorithm>
#include <array>

namespace lumenkey {
namespace {

// The keys of the key table that have an LED, in its order (row by row).
constexpr auto kEntries = [] {
    std::array<KeyPositionEntry, kKeyPositionCount> entries{};
    size_t placed = 0;
    for (const auto& key : kKeyTable) {
        if (key.placed()) {
            entries[placed++] = {key.virtualKeyCode, {key.row, key.column}};
        }
    }
    return entries;
}();

constexpr size_t kPlacedKeys = [] {
    size_t placed = 0;
    for (const auto& key : kKeyTable) {
        placed += key.placed() ? 1 : 0;
    }
    return placed;
}();
// Too few placed keys would leave unfilled entries at the end of kEntries, which kByKeyCode would
// take for real keys.
static_assert(kPlacedKeys == kKeyPositionCount, "the key table places every key of the layout once");

// One slot more than the highest code, so that code is itself a valid index.
constexpr int64_t kLookupSize = [] {
    int64_t highest = 0;
    for (const auto& e : kEntries) {
        highest = std::max(highest, e.keyCode);
    }
    return highest + 1;
}();

// Virtual key code -> position, built at compile time.
constexpr auto kByKeyCode = [] {
    std::array<std::optional<MatrixPosition>, static_cast<size_t>(kLookupSize)> table{};
    for (const auto& e : kEntries) {
        table[static_cast<size_t>(e.keyCode)] = e.position;
    }
    return table;
}();

} // namespace

std::optional<MatrixPosition> keyPosition(int64_t virtualKeyCode) {
    if (virtualKeyCode < 0 || virtualKeyCode >= kLookupSize) {
        return std::nullopt;
    }
    return kByKeyCode[static_cast<size_t>(virtualKeyCode)];
}

const KeyPositionEntry* keyPositionEntries() { return kEntries.data(); }

} // namespace lumenkey
