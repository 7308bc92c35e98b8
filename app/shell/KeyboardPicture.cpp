#include "app/shell/KeyboardPicture.h"

#include "app/lighting/ColorMath.h"
#include "lowlevel/KeyPositionMap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumenkey {

namespace {

struct Stretch {
    int row;
    int column;
    int firstColumn;
    int columnSpan;
    int rowSpan;
};

// Keys that are wider or taller than one matrix cell on the real keyboard.
constexpr std::array<Stretch, 7> kStretched{{
    {4, 1, 1, 2, 1},    // left Shift
    {3, 14, 13, 2, 1},  // Return
    {4, 14, 13, 2, 1},  // right Shift
    {5, 7, 4, 7, 1},    // Space
    {5, 19, 18, 2, 1},  // keypad 0
    {2, 21, 21, 1, 2},  // keypad +
    {4, 21, 21, 1, 2},  // keypad Enter
}};

struct Legend {
    int64_t keyCode;
    std::string_view text;
};

// By key code, row by row as the key position map lists them.
constexpr std::array<Legend, kKeyPositionCount> kLegends{{
    {53, "Esc"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"},
    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    {50, "`"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"},
    {25, "9"}, {29, "0"}, {27, "-"}, {24, "="}, {51, "Bksp"}, {114, "Ins"}, {115, "Home"}, {116, "PgUp"},
    {71, "Num"}, {75, "/"}, {67, "*"}, {78, "-"},
    {48, "Tab"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {17, "T"}, {16, "Y"}, {32, "U"}, {34, "I"},
    {31, "O"}, {35, "P"}, {33, "["}, {30, "]"}, {42, "\\"}, {117, "Del"}, {119, "End"}, {121, "PgDn"},
    {89, "7"}, {91, "8"}, {92, "9"}, {69, "+"},
    {57, "Caps"}, {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {5, "G"}, {4, "H"}, {38, "J"}, {40, "K"},
    {37, "L"}, {41, ";"}, {39, "'"}, {36, "Enter"}, {86, "4"}, {87, "5"}, {88, "6"},
    {56, "Shift"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"}, {11, "B"}, {45, "N"}, {46, "M"}, {43, ","},
    {47, "."}, {44, "/"}, {60, "Shift"}, {126, "\u2191"}, {83, "1"}, {84, "2"}, {85, "3"}, {76, "Enter"},
    {59, "Ctrl"}, {58, "Alt"}, {55, "Super"}, {49, ""}, {61, "AltGr"}, {54, "Super"}, {62, "Ctrl"},
    {123, "\u2190"}, {125, "\u2193"}, {124, "\u2192"}, {82, "0"}, {65, "."},
}};

std::vector<KeyCap> buildCaps() {
    std::vector<KeyCap> caps;
    const KeyPositionEntry* entries = keyPositionEntries();
    for (int i = 0; i < kKeyPositionCount; ++i) {
        const int row = static_cast<int>(entries[i].position.row);
        const int column = static_cast<int>(entries[i].position.column);
        KeyCap cap{row, column, row, column, 1, 1, keyLegend(entries[i].keyCode)};
        for (const auto& s : kStretched) {
            if (s.row == row && s.column == column) {
                cap.firstColumn = s.firstColumn;
                cap.columnSpan = s.columnSpan;
                cap.rowSpan = s.rowSpan;
            }
        }
        caps.push_back(cap);
    }
    return caps;
}

// h in turns: the lighting's own rainbow at full saturation and value.
emulator::Rgb hue(double h) {
    const uint32_t packed = hsvToRGB(h - std::floor(h), 1.0, 1.0);
    return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
            static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

} // namespace

std::string_view keyLegend(int64_t keyCode) {
    for (const Legend& legend : kLegends) {
        if (legend.keyCode == keyCode) {
            return legend.text;
        }
    }
    return {};
}

int firstKeyColumn() {
    static const int first = [] {
        int column = emulator::kColumns;
        for (const auto& cap : keyCaps()) {
            column = std::min(column, cap.firstColumn);
        }
        return column;
    }();
    return first;
}

int lastKeyColumn() {
    static const int last = [] {
        int column = 0;
        for (const auto& cap : keyCaps()) {
            column = std::max(column, cap.firstColumn + cap.columnSpan - 1);
        }
        return column;
    }();
    return last;
}

bool isUnlit(const emulator::Rgb& led) { return led.r == 0 && led.g == 0 && led.b == 0; }

emulator::Rgb ledToScreen(emulator::Rgb led) {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(static_cast<double>(i) / 255.0, 1.0 / 2.2)));
        }
        return t;
    }();
    return {table[led.r], table[led.g], table[led.b]};
}

const std::vector<KeyCap>& keyCaps() {
    static const std::vector<KeyCap> caps = buildCaps();
    return caps;
}

const KeyCap* capAt(int row, int column) {
    for (const auto& cap : keyCaps()) {
        if (row >= cap.firstRow && row < cap.firstRow + cap.rowSpan && column >= cap.firstColumn &&
            column < cap.firstColumn + cap.columnSpan) {
            return &cap;
        }
    }
    return nullptr;
}

bool cellHasKey(int row, int column) { return capAt(row, column) != nullptr; }

emulator::LedMatrix visibleColours(const emulator::KeyboardSnapshot& snapshot, double seconds) {
    emulator::LedMatrix out{};
    if (!snapshot.plugged) {
        return out;
    }
    if (snapshot.mode != emulator::KeyboardMode::spectrum) {
        return snapshot.leds;
    }
    const double phase = std::isfinite(seconds) ? std::fmod(seconds * 0.2, 1.0) : 0.0;
    for (int r = 0; r < emulator::kRows; ++r) {
        for (int c = 0; c < emulator::kColumns; ++c) {
            out[static_cast<size_t>(r)][static_cast<size_t>(c)] = hue(phase + c / static_cast<double>(emulator::kColumns));
        }
    }
    return out;
}

} // namespace lumenkey
