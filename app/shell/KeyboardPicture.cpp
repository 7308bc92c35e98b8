/*
 * Turns the key table into a list of caps to draw and works out the colours that go on them. The
 * cap list is built once, on first use, and both the cell lookup and the column bounds read it, so
 * they agree on how far the wide and tall keys reach. Colours are separate: visibleColours gives
 * LED levels per matrix cell, and ledToScreen is a further step it does not apply itself.
 */
#include "app/shell/KeyboardPicture.h"

#include "app/lighting/ColorMath.h"
#include "lowlevel/KeyTable.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumenkey {

namespace {

// row and column pick the key by its LED; the rest is the area its cap covers. Space has its LED
// at column 7, while its cap starts at column 4 and spans 7, so it covers columns 4 to 10.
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

std::vector<KeyCap> buildCaps() {
    std::vector<KeyCap> caps;
    for (const KeyDefinition& key : kKeyTable) {
        if (!key.placed()) {
            continue;
        }
        // One cell by default. firstRow is not changed below, so a tall cap can only grow
        // downwards from its LED: keypad + covers rows 2 and 3.
        KeyCap cap{key.row, key.column, key.row, key.column, 1, 1, key.legend};
        for (const auto& s : kStretched) {
            if (s.row == key.row && s.column == key.column) {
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
    // Subtracting the floor wraps any finite h into one turn, negative ones too: 1.25 gives 0.25
    // and -0.25 gives 0.75.
    const uint32_t packed = hsvToRGB(h - std::floor(h), 1.0, 1.0);
    return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
            static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

} // namespace

std::string_view keyLegend(int64_t keyCode) {
    for (const KeyDefinition& key : kKeyTable) {
        if (key.placed() && key.virtualKeyCode == keyCode) {
            return key.legend;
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
            // Level 46, about 18 % duty, becomes 117.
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
        // The upper bounds are exclusive. Cell (3, 13) finds Return although its LED is at column
        // 14.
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
    // A fifth of a turn per second, so the rainbow repeats every 5 seconds. A clock value that is
    // not finite would make the phase NaN, so it counts as 0.
    const double phase = std::isfinite(seconds) ? std::fmod(seconds * 0.2, 1.0) : 0.0;
    for (int r = 0; r < emulator::kRows; ++r) {
        for (int c = 0; c < emulator::kColumns; ++c) {
            out[static_cast<size_t>(r)][static_cast<size_t>(c)] = hue(phase + c / static_cast<double>(emulator::kColumns));
        }
    }
    return out;
}

} // namespace lumenkey
