#pragma once

#include <cstdint>
#include <optional>

namespace lumenkey {

// A key's place in the keyboard's 6 x 22 lighting matrix.
struct MatrixPosition {
    int64_t row = 0;
    int64_t column = 0;
    friend bool operator==(const MatrixPosition&, const MatrixPosition&) = default;
};

// The map from the virtual key codes that the key sources deliver (the macOS
// numbering, which the Linux sources translate into) to matrix positions, for the
// one full-size layout the keyboard has: 100 keys, column 0 empty on every row.
// A view of the key table, built at compile time.
std::optional<MatrixPosition> keyPosition(int64_t virtualKeyCode);

// Every entry, for tests and for drawing the keyboard: (key code, position).
struct KeyPositionEntry {
    int64_t keyCode;
    MatrixPosition position;
};
inline constexpr int kKeyPositionCount = 100;
const KeyPositionEntry* keyPositionEntries();  // kKeyPositionCount entries

} // namespace lumenkey
