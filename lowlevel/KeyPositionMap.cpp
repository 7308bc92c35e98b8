#include "lowlevel/KeyPositionMap.h"

#include <array>
#include <unordered_map>

namespace lumenkey {
namespace {

// Column: key code, row by row (US key names in the comments).
constexpr std::array<KeyPositionEntry, kKeyPositionCount> kEntries{{
    // Row 0: Escape, F1..F12
    {53, {0, 1}}, {122, {0, 3}}, {120, {0, 4}}, {99, {0, 5}}, {118, {0, 6}}, {96, {0, 7}}, {97, {0, 8}},
    {98, {0, 9}}, {100, {0, 10}}, {101, {0, 11}}, {109, {0, 12}}, {103, {0, 13}}, {111, {0, 14}},
    // Row 1: ` 1..0 - = Backspace, Insert(Help) Home PageUp, keypad Clear / * -
    {50, {1, 1}}, {18, {1, 2}}, {19, {1, 3}}, {20, {1, 4}}, {21, {1, 5}}, {23, {1, 6}}, {22, {1, 7}},
    {26, {1, 8}}, {28, {1, 9}}, {25, {1, 10}}, {29, {1, 11}}, {27, {1, 12}}, {24, {1, 13}}, {51, {1, 14}},
    {114, {1, 15}}, {115, {1, 16}}, {116, {1, 17}}, {71, {1, 18}}, {75, {1, 19}}, {67, {1, 20}},
    {78, {1, 21}},
    // Row 2: Tab Q..P [ ] \, Delete End PageDown, keypad 7 8 9 +
    {48, {2, 1}}, {12, {2, 2}}, {13, {2, 3}}, {14, {2, 4}}, {15, {2, 5}}, {17, {2, 6}}, {16, {2, 7}},
    {32, {2, 8}}, {34, {2, 9}}, {31, {2, 10}}, {35, {2, 11}}, {33, {2, 12}}, {30, {2, 13}}, {42, {2, 14}},
    {117, {2, 15}}, {119, {2, 16}}, {121, {2, 17}}, {89, {2, 18}}, {91, {2, 19}}, {92, {2, 20}},
    {69, {2, 21}},
    // Row 3: CapsLock A..L ; ' Return, keypad 4 5 6
    {57, {3, 1}}, {0, {3, 2}}, {1, {3, 3}}, {2, {3, 4}}, {3, {3, 5}}, {5, {3, 6}}, {4, {3, 7}},
    {38, {3, 8}}, {40, {3, 9}}, {37, {3, 10}}, {41, {3, 11}}, {39, {3, 12}}, {36, {3, 14}}, {86, {3, 18}},
    {87, {3, 19}}, {88, {3, 20}},
    // Row 4: Shift Z..M , . / RightShift, Up, keypad 1 2 3 Enter
    {56, {4, 1}}, {6, {4, 3}}, {7, {4, 4}}, {8, {4, 5}}, {9, {4, 6}}, {11, {4, 7}}, {45, {4, 8}},
    {46, {4, 9}}, {43, {4, 10}}, {47, {4, 11}}, {44, {4, 12}}, {60, {4, 14}}, {126, {4, 16}},
    {83, {4, 18}}, {84, {4, 19}}, {85, {4, 20}}, {76, {4, 21}},
    // Row 5: Control Option Command Space RightOption RightCommand RightControl, arrows, keypad 0 .
    {59, {5, 1}}, {58, {5, 2}}, {55, {5, 3}}, {49, {5, 7}}, {61, {5, 11}}, {54, {5, 13}}, {62, {5, 14}},
    {123, {5, 15}}, {125, {5, 16}}, {124, {5, 17}}, {82, {5, 19}}, {65, {5, 20}},
}};

const std::unordered_map<int64_t, MatrixPosition>& positions() {
    // A function-local static: built once, thread-safe, read-only afterwards.
    static const std::unordered_map<int64_t, MatrixPosition> map = [] {
        std::unordered_map<int64_t, MatrixPosition> m;
        for (const auto& e : kEntries) {
            m.emplace(e.keyCode, e.position);
        }
        return m;
    }();
    return map;
}

} // namespace

std::optional<MatrixPosition> keyPosition(int64_t virtualKeyCode) {
    const auto& map = positions();
    const auto it = map.find(virtualKeyCode);
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

const KeyPositionEntry* keyPositionEntries() { return kEntries.data(); }

} // namespace lumenkey
