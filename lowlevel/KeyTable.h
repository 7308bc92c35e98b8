#pragma once

#include <linux/input-event-codes.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumenkey {

// The groups that name several keys at once; a key is in one of them at most
// (and every key with an LED in "all").
enum class KeyGroup : unsigned char { none, letters, digits, fkeys, arrows, numpad, modifiers };

struct KeyGroupName {
    KeyGroup group;
    std::string_view name;
};
inline constexpr KeyGroupName kKeyGroupNames[] = {
    {KeyGroup::letters, "letters"}, {KeyGroup::digits, "digits"}, {KeyGroup::fkeys, "fkeys"},
    {KeyGroup::arrows, "arrows"},   {KeyGroup::numpad, "numpad"}, {KeyGroup::modifiers, "modifiers"},
};
inline constexpr std::string_view kAllKeysGroupName = "all";

// One key of the one full-size layout the keyboard has: the evdev code Linux
// reports it with (X11 key codes are these plus 8), the virtual key code the key
// sources deliver (the numbering of the layout the lighting map was drawn for),
// its LED in the 6 x 22 lighting matrix, what its cap says on a Linux PC, and
// for a key with an LED its name (the evdev code's name without "KEY_", the
// names users and the settings file give keys by) and its group. The key code
// translation, the key position map, the key names and the keyboard picture are
// views of this one table.
struct KeyDefinition {
    uint32_t evdevCode = 0;
    int64_t virtualKeyCode = 0;
    int row = -1;  // -1: no LED of its own
    int column = -1;
    std::string_view legend{};
    std::string_view name{};  // upper case; empty for a key without an LED
    KeyGroup group = KeyGroup::none;

    constexpr bool placed() const { return row >= 0; }
};

// A key with an LED: its name is its evdev code's.
#define LIT(code, virtualKey, row, column, legend, group)                                                              \
    KeyDefinition { KEY_##code, virtualKey, row, column, legend, #code, KeyGroup::group }

// Row by row as the matrix is lit, column 0 empty on every row; then the keys
// that translate but light nothing. The PC keys the layout has no name for
// (Print Screen, Scroll Lock, Pause) take the F13..F15 codes that sit in their
// place on a full-size keyboard there.
inline constexpr KeyDefinition kKeyTable[] = {
    // Row 0: Esc, F1..F12
    LIT(ESC, 53, 0, 1, "Esc", none),
    LIT(F1, 122, 0, 3, "F1", fkeys),
    LIT(F2, 120, 0, 4, "F2", fkeys),
    LIT(F3, 99, 0, 5, "F3", fkeys),
    LIT(F4, 118, 0, 6, "F4", fkeys),
    LIT(F5, 96, 0, 7, "F5", fkeys),
    LIT(F6, 97, 0, 8, "F6", fkeys),
    LIT(F7, 98, 0, 9, "F7", fkeys),
    LIT(F8, 100, 0, 10, "F8", fkeys),
    LIT(F9, 101, 0, 11, "F9", fkeys),
    LIT(F10, 109, 0, 12, "F10", fkeys),
    LIT(F11, 103, 0, 13, "F11", fkeys),
    LIT(F12, 111, 0, 14, "F12", fkeys),
    // Row 1: ` 1..0 - = Backspace, Insert Home PageUp, keypad NumLock / * -
    LIT(GRAVE, 50, 1, 1, "`", none),
    LIT(1, 18, 1, 2, "1", digits),
    LIT(2, 19, 1, 3, "2", digits),
    LIT(3, 20, 1, 4, "3", digits),
    LIT(4, 21, 1, 5, "4", digits),
    LIT(5, 23, 1, 6, "5", digits),
    LIT(6, 22, 1, 7, "6", digits),
    LIT(7, 26, 1, 8, "7", digits),
    LIT(8, 28, 1, 9, "8", digits),
    LIT(9, 25, 1, 10, "9", digits),
    LIT(0, 29, 1, 11, "0", digits),
    LIT(MINUS, 27, 1, 12, "-", none),
    LIT(EQUAL, 24, 1, 13, "=", none),
    LIT(BACKSPACE, 51, 1, 14, "Bksp", none),
    LIT(INSERT, 114, 1, 15, "Ins", none),
    LIT(HOME, 115, 1, 16, "Home", none),
    LIT(PAGEUP, 116, 1, 17, "PgUp", none),
    LIT(NUMLOCK, 71, 1, 18, "Num", numpad),
    LIT(KPSLASH, 75, 1, 19, "/", numpad),
    LIT(KPASTERISK, 67, 1, 20, "*", numpad),
    LIT(KPMINUS, 78, 1, 21, "-", numpad),
    // Row 2: Tab Q..P [ ] \, Delete End PageDown, keypad 7 8 9 +
    LIT(TAB, 48, 2, 1, "Tab", none),
    LIT(Q, 12, 2, 2, "Q", letters),
    LIT(W, 13, 2, 3, "W", letters),
    LIT(E, 14, 2, 4, "E", letters),
    LIT(R, 15, 2, 5, "R", letters),
    LIT(T, 17, 2, 6, "T", letters),
    LIT(Y, 16, 2, 7, "Y", letters),
    LIT(U, 32, 2, 8, "U", letters),
    LIT(I, 34, 2, 9, "I", letters),
    LIT(O, 31, 2, 10, "O", letters),
    LIT(P, 35, 2, 11, "P", letters),
    LIT(LEFTBRACE, 33, 2, 12, "[", none),
    LIT(RIGHTBRACE, 30, 2, 13, "]", none),
    LIT(BACKSLASH, 42, 2, 14, "\\", none),
    LIT(DELETE, 117, 2, 15, "Del", none),
    LIT(END, 119, 2, 16, "End", none),
    LIT(PAGEDOWN, 121, 2, 17, "PgDn", none),
    LIT(KP7, 89, 2, 18, "7", numpad),
    LIT(KP8, 91, 2, 19, "8", numpad),
    LIT(KP9, 92, 2, 20, "9", numpad),
    LIT(KPPLUS, 69, 2, 21, "+", numpad),
    // Row 3: CapsLock A..L ; ' Enter, keypad 4 5 6
    LIT(CAPSLOCK, 57, 3, 1, "Caps", none),
    LIT(A, 0, 3, 2, "A", letters),
    LIT(S, 1, 3, 3, "S", letters),
    LIT(D, 2, 3, 4, "D", letters),
    LIT(F, 3, 3, 5, "F", letters),
    LIT(G, 5, 3, 6, "G", letters),
    LIT(H, 4, 3, 7, "H", letters),
    LIT(J, 38, 3, 8, "J", letters),
    LIT(K, 40, 3, 9, "K", letters),
    LIT(L, 37, 3, 10, "L", letters),
    LIT(SEMICOLON, 41, 3, 11, ";", none),
    LIT(APOSTROPHE, 39, 3, 12, "'", none),
    LIT(ENTER, 36, 3, 14, "Enter", none),
    LIT(KP4, 86, 3, 18, "4", numpad),
    LIT(KP5, 87, 3, 19, "5", numpad),
    LIT(KP6, 88, 3, 20, "6", numpad),
    // Row 4: Shift Z..M , . / right Shift, Up, keypad 1 2 3 Enter
    LIT(LEFTSHIFT, 56, 4, 1, "Shift", modifiers),
    LIT(Z, 6, 4, 3, "Z", letters),
    LIT(X, 7, 4, 4, "X", letters),
    LIT(C, 8, 4, 5, "C", letters),
    LIT(V, 9, 4, 6, "V", letters),
    LIT(B, 11, 4, 7, "B", letters),
    LIT(N, 45, 4, 8, "N", letters),
    LIT(M, 46, 4, 9, "M", letters),
    LIT(COMMA, 43, 4, 10, ",", none),
    LIT(DOT, 47, 4, 11, ".", none),
    LIT(SLASH, 44, 4, 12, "/", none),
    LIT(RIGHTSHIFT, 60, 4, 14, "Shift", modifiers),
    LIT(UP, 126, 4, 16, "\u2191", arrows),
    LIT(KP1, 83, 4, 18, "1", numpad),
    LIT(KP2, 84, 4, 19, "2", numpad),
    LIT(KP3, 85, 4, 20, "3", numpad),
    LIT(KPENTER, 76, 4, 21, "Enter", numpad),
    // Row 5: Ctrl Alt Super Space AltGr right Super right Ctrl, arrows, keypad 0 .
    LIT(LEFTCTRL, 59, 5, 1, "Ctrl", modifiers),
    LIT(LEFTALT, 58, 5, 2, "Alt", modifiers),
    LIT(LEFTMETA, 55, 5, 3, "Super", modifiers),
    LIT(SPACE, 49, 5, 7, "", none),
    LIT(RIGHTALT, 61, 5, 11, "AltGr", modifiers),
    LIT(RIGHTMETA, 54, 5, 13, "Super", modifiers),
    LIT(RIGHTCTRL, 62, 5, 14, "Ctrl", modifiers),
    LIT(LEFT, 123, 5, 15, "\u2190", arrows),
    LIT(DOWN, 125, 5, 16, "\u2193", arrows),
    LIT(RIGHT, 124, 5, 17, "\u2192", arrows),
    LIT(KP0, 82, 5, 19, "0", numpad),
    LIT(KPDOT, 65, 5, 20, ".", numpad),
    // Help, the code some keyboards report Insert with; the keys outside the
    // matrix (SysRq is Print Screen).
    {KEY_HELP, 114},
    {KEY_102ND, 10},
    {KEY_FN, 63},
    {KEY_F17, 64},
    {KEY_F18, 79},
    {KEY_F19, 80},
    {KEY_KPEQUAL, 81},
    {KEY_F20, 90},
    {KEY_F13, 105},
    {KEY_SYSRQ, 105},
    {KEY_F16, 106},
    {KEY_F14, 107},
    {KEY_SCROLLLOCK, 107},
    {KEY_COMPOSE, 110},
    {KEY_F15, 113},
    {KEY_PAUSE, 113},
};

#undef LIT

// The key with an LED of that name, in any letter case; null when none has it.
constexpr const KeyDefinition* findLitKey(std::string_view name) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (const KeyDefinition& key : kKeyTable) {
        if (!key.placed() || key.name.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            same = key.name[i] == upper(name[i]);
        }
        if (same) {
            return &key;
        }
    }
    return nullptr;
}
constexpr bool isLitKeyName(std::string_view name) { return findLitKey(name) != nullptr; }

} // namespace lumenkey
