#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>
#include <string_view>

namespace lumenkey {

// One key of the one full-size layout the keyboard has: the evdev code Linux
// reports it with (X11 key codes are these plus 8), the virtual key code the key
// sources deliver (the numbering of the layout the lighting map was drawn for),
// its LED in the 6 x 22 lighting matrix and what its cap says on a Linux PC. The
// key code translation, the key position map and the keyboard picture are views
// of this one table.
struct KeyDefinition {
    uint32_t evdevCode = 0;
    int64_t virtualKeyCode = 0;
    int row = -1;  // -1: no LED of its own
    int column = -1;
    std::string_view legend{};

    constexpr bool placed() const { return row >= 0; }
};

// Row by row as the matrix is lit, column 0 empty on every row; then the keys
// that translate but light nothing. The PC keys the layout has no name for
// (Print Screen, Scroll Lock, Pause) take the F13..F15 codes that sit in their
// place on a full-size keyboard there.
inline constexpr KeyDefinition kKeyTable[] = {
    // Row 0: Esc, F1..F12
    {KEY_ESC, 53, 0, 1, "Esc"}, {KEY_F1, 122, 0, 3, "F1"}, {KEY_F2, 120, 0, 4, "F2"},
    {KEY_F3, 99, 0, 5, "F3"}, {KEY_F4, 118, 0, 6, "F4"}, {KEY_F5, 96, 0, 7, "F5"}, {KEY_F6, 97, 0, 8, "F6"},
    {KEY_F7, 98, 0, 9, "F7"}, {KEY_F8, 100, 0, 10, "F8"}, {KEY_F9, 101, 0, 11, "F9"},
    {KEY_F10, 109, 0, 12, "F10"}, {KEY_F11, 103, 0, 13, "F11"}, {KEY_F12, 111, 0, 14, "F12"},
    // Row 1: ` 1..0 - = Backspace, Insert Home PageUp, keypad NumLock / * -
    {KEY_GRAVE, 50, 1, 1, "`"}, {KEY_1, 18, 1, 2, "1"}, {KEY_2, 19, 1, 3, "2"}, {KEY_3, 20, 1, 4, "3"},
    {KEY_4, 21, 1, 5, "4"}, {KEY_5, 23, 1, 6, "5"}, {KEY_6, 22, 1, 7, "6"}, {KEY_7, 26, 1, 8, "7"},
    {KEY_8, 28, 1, 9, "8"}, {KEY_9, 25, 1, 10, "9"}, {KEY_0, 29, 1, 11, "0"}, {KEY_MINUS, 27, 1, 12, "-"},
    {KEY_EQUAL, 24, 1, 13, "="}, {KEY_BACKSPACE, 51, 1, 14, "Bksp"}, {KEY_INSERT, 114, 1, 15, "Ins"},
    {KEY_HOME, 115, 1, 16, "Home"}, {KEY_PAGEUP, 116, 1, 17, "PgUp"}, {KEY_NUMLOCK, 71, 1, 18, "Num"},
    {KEY_KPSLASH, 75, 1, 19, "/"}, {KEY_KPASTERISK, 67, 1, 20, "*"}, {KEY_KPMINUS, 78, 1, 21, "-"},
    // Row 2: Tab Q..P [ ] \, Delete End PageDown, keypad 7 8 9 +
    {KEY_TAB, 48, 2, 1, "Tab"}, {KEY_Q, 12, 2, 2, "Q"}, {KEY_W, 13, 2, 3, "W"}, {KEY_E, 14, 2, 4, "E"},
    {KEY_R, 15, 2, 5, "R"}, {KEY_T, 17, 2, 6, "T"}, {KEY_Y, 16, 2, 7, "Y"}, {KEY_U, 32, 2, 8, "U"},
    {KEY_I, 34, 2, 9, "I"}, {KEY_O, 31, 2, 10, "O"}, {KEY_P, 35, 2, 11, "P"},
    {KEY_LEFTBRACE, 33, 2, 12, "["}, {KEY_RIGHTBRACE, 30, 2, 13, "]"}, {KEY_BACKSLASH, 42, 2, 14, "\\"},
    {KEY_DELETE, 117, 2, 15, "Del"}, {KEY_END, 119, 2, 16, "End"}, {KEY_PAGEDOWN, 121, 2, 17, "PgDn"},
    {KEY_KP7, 89, 2, 18, "7"}, {KEY_KP8, 91, 2, 19, "8"}, {KEY_KP9, 92, 2, 20, "9"},
    {KEY_KPPLUS, 69, 2, 21, "+"},
    // Row 3: CapsLock A..L ; ' Enter, keypad 4 5 6
    {KEY_CAPSLOCK, 57, 3, 1, "Caps"}, {KEY_A, 0, 3, 2, "A"}, {KEY_S, 1, 3, 3, "S"}, {KEY_D, 2, 3, 4, "D"},
    {KEY_F, 3, 3, 5, "F"}, {KEY_G, 5, 3, 6, "G"}, {KEY_H, 4, 3, 7, "H"}, {KEY_J, 38, 3, 8, "J"},
    {KEY_K, 40, 3, 9, "K"}, {KEY_L, 37, 3, 10, "L"}, {KEY_SEMICOLON, 41, 3, 11, ";"},
    {KEY_APOSTROPHE, 39, 3, 12, "'"}, {KEY_ENTER, 36, 3, 14, "Enter"}, {KEY_KP4, 86, 3, 18, "4"},
    {KEY_KP5, 87, 3, 19, "5"}, {KEY_KP6, 88, 3, 20, "6"},
    // Row 4: Shift Z..M , . / right Shift, Up, keypad 1 2 3 Enter
    {KEY_LEFTSHIFT, 56, 4, 1, "Shift"}, {KEY_Z, 6, 4, 3, "Z"}, {KEY_X, 7, 4, 4, "X"}, {KEY_C, 8, 4, 5, "C"},
    {KEY_V, 9, 4, 6, "V"}, {KEY_B, 11, 4, 7, "B"}, {KEY_N, 45, 4, 8, "N"}, {KEY_M, 46, 4, 9, "M"},
    {KEY_COMMA, 43, 4, 10, ","}, {KEY_DOT, 47, 4, 11, "."}, {KEY_SLASH, 44, 4, 12, "/"},
    {KEY_RIGHTSHIFT, 60, 4, 14, "Shift"}, {KEY_UP, 126, 4, 16, "\u2191"}, {KEY_KP1, 83, 4, 18, "1"},
    {KEY_KP2, 84, 4, 19, "2"}, {KEY_KP3, 85, 4, 20, "3"}, {KEY_KPENTER, 76, 4, 21, "Enter"},
    // Row 5: Ctrl Alt Super Space AltGr right Super right Ctrl, arrows, keypad 0 .
    {KEY_LEFTCTRL, 59, 5, 1, "Ctrl"}, {KEY_LEFTALT, 58, 5, 2, "Alt"}, {KEY_LEFTMETA, 55, 5, 3, "Super"},
    {KEY_SPACE, 49, 5, 7, ""}, {KEY_RIGHTALT, 61, 5, 11, "AltGr"}, {KEY_RIGHTMETA, 54, 5, 13, "Super"},
    {KEY_RIGHTCTRL, 62, 5, 14, "Ctrl"}, {KEY_LEFT, 123, 5, 15, "\u2190"}, {KEY_DOWN, 125, 5, 16, "\u2193"},
    {KEY_RIGHT, 124, 5, 17, "\u2192"}, {KEY_KP0, 82, 5, 19, "0"}, {KEY_KPDOT, 65, 5, 20, "."},
    // Help, the code some keyboards report Insert with; the keys outside the
    // matrix (SysRq is Print Screen).
    {KEY_HELP, 114}, {KEY_102ND, 10}, {KEY_FN, 63}, {KEY_F17, 64}, {KEY_F18, 79}, {KEY_F19, 80},
    {KEY_KPEQUAL, 81}, {KEY_F20, 90}, {KEY_F13, 105}, {KEY_SYSRQ, 105}, {KEY_F16, 106}, {KEY_F14, 107},
    {KEY_SCROLLLOCK, 107}, {KEY_COMPOSE, 110}, {KEY_F15, 113}, {KEY_PAUSE, 113},
};

} // namespace lumenkey
