#pragma once

#include "emulator/KeyboardEmulator.h"

#include <string_view>
#include <vector>

namespace lumenkey {

// How the virtual keyboard is drawn: one cap per key of the key position map,
// placed on the 6 x 22 lighting matrix, with the wide and tall keys of the
// full-size layout (space, shifts, return, the keypad's 0, + and Enter)
// stretched over the empty matrix cells next to them.
struct KeyCap {
    int row = 0;        // the key's LED
    int column = 0;
    int firstRow = 0;   // the grid cells the cap covers
    int firstColumn = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    std::string_view legend;  // what the key says on a Linux PC ("Esc", "Q", "Shift")
};

const std::vector<KeyCap>& keyCaps();

// The legend of a key by its key code in the key position map; empty for a code
// not in the map.
std::string_view keyLegend(int64_t keyCode);

// The matrix columns the caps cover, first to last: every row leaves column 0
// empty, so a picture starts at column 1 to stay centred.
int firstKeyColumn();
int lastKeyColumn();

// Whether an LED shows no light at all.
bool isUnlit(const emulator::Rgb& led);

// The cap that covers a matrix cell (its own key or a stretched one); null for
// a cell no cap covers.
const KeyCap* capAt(int row, int column);
// Whether a matrix cell is covered by some cap.
bool cellHasKey(int row, int column);

// The colours the user would see at `seconds` (any running clock): the LEDs of
// the snapshot, or, while the firmware runs its own spectrum cycle (which the
// emulator does not compute), a rainbow drifting across the columns; all dark
// while unplugged.
emulator::LedMatrix visibleColours(const emulator::KeyboardSnapshot& snapshot, double seconds);

// An LED byte is a linear light level (PWM duty); a screen byte is gamma-encoded.
// Converted so that a key at 18 % duty looks as bright on the screen as it does
// on the keyboard, not nearly black. 0 and 255 stay as they are.
emulator::Rgb ledToScreen(emulator::Rgb led);

} // namespace lumenkey
