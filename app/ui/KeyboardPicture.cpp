/*
 * Turns the key matrix into what a view draws: the rectangle of cells each key covers and the
 * colour of each cell. The rectangles are built once from the key position table, with the wide
 * and tall keys overridden, and hit tests search that same list. Colours are the snapshot's LEDs,
 * except in spectrum mode, where a rainbow is computed from the time.
 */
#include "app/ui/KeyboardPicture.h"

#include "lowlevel/KeyPositionMap.h"

#include <array>
#include <cmath>

namespace lumenkey {

namespace {

// The first two fields find the key by its own matrix position and the rest give the cells it
// covers. Space is found at column 7 but covers columns 4 to 10.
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
    const KeyPositionEntry* entries = keyPositionEntries();
    for (int i = 0; i < kKeyPositionCount; ++i) {
        const int row = static_cast<int>(entries[i].position.row);
        const int column = static_cast<int>(entries[i].position.column);
        KeyCap cap{row, column, row, column, 1, 1};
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

emulator::Rgb hue(double h) {
    // h in turns; a plain six-sector HSV rainbow at full saturation and value.
    h -= std::floor(h);
    const double x = h * 6.0;
    // A tiny negative h can round to exactly 1.0 above, making x 6; the remainder brings that back
    // to sector 0. For h = 0.25, x is 1.5, so sector 1 with f = 0.5 gives {127, 255, 0}.
    const int sector = static_cast<int>(x) % 6;
    const double f = x - std::floor(x);
    const auto up = static_cast<uint8_t>(255.0 * f);
    const auto down = static_cast<uint8_t>(255.0 * (1.0 - f));
    switch (sector) {
    case 0: return {255, up, 0};
    case 1: return {down, 255, 0};
    case 2: return {0, 255, up};
    case 3: return {0, down, 255};
    case 4: return {up, 0, 255};
    default: return {255, 0, down};
    }
}

} // namespace

emulator::Rgb ledToScreen(emulator::Rgb led) {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            // Gamma 2.2 lifts the dim levels: 64 becomes 136, while 0 and 255 stay put.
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

bool cellHasKey(int row, int column) {
    for (const auto& cap : keyCaps()) {
        if (row >= cap.firstRow && row < cap.firstRow + cap.rowSpan && column >= cap.firstColumn &&
            column < cap.firstColumn + cap.columnSpan) {
            return true;
        }
    }
    return false;
}

emulator::LedMatrix visibleColours(const emulator::KeyboardSnapshot& snapshot, double seconds) {
    emulator::LedMatrix out{};
    if (!snapshot.plugged) {
        return out;
    }
    if (snapshot.mode != emulator::KeyboardMode::spectrum) {
        return snapshot.leds;
    }
    // One full turn takes 5 seconds, and a time that is not finite gives phase 0. Column offsets
    // spread one turn across the width, the same in each row.
    const double phase = std::isfinite(seconds) ? std::fmod(seconds * 0.2, 1.0) : 0.0;
    for (int r = 0; r < emulator::kRows; ++r) {
        for (int c = 0; c < emulator::kColumns; ++c) {
            out[static_cast<size_t>(r)][static_cast<size_t>(c)] = hue(phase + c / static_cast<double>(emulator::kColumns));
        }
    }
    return out;
}

} // namespace lumenkey
