#include "lowlevel/KeyCodes.h"

#include <array>
#include <linux/input-event-codes.h>

namespace lumenkey {
namespace {

// Virtual key codes are those of the keyboard layout the lighting map was drawn
// for; the PC keys it has no name for (Print Screen, Scroll Lock, Pause) take the
// F13..F15 codes that sit in their place on a full-size keyboard there.
constexpr EvdevKeyEntry kEntries[] = {
    {KEY_A, 0}, {KEY_S, 1}, {KEY_D, 2}, {KEY_F, 3}, {KEY_H, 4}, {KEY_G, 5}, {KEY_Z, 6}, {KEY_X, 7},
    {KEY_C, 8}, {KEY_V, 9}, {KEY_102ND, 10}, {KEY_B, 11}, {KEY_Q, 12}, {KEY_W, 13}, {KEY_E, 14},
    {KEY_R, 15}, {KEY_Y, 16}, {KEY_T, 17}, {KEY_1, 18}, {KEY_2, 19}, {KEY_3, 20}, {KEY_4, 21},
    {KEY_6, 22}, {KEY_5, 23}, {KEY_EQUAL, 24}, {KEY_9, 25}, {KEY_7, 26}, {KEY_MINUS, 27},
    {KEY_8, 28}, {KEY_0, 29}, {KEY_RIGHTBRACE, 30}, {KEY_O, 31}, {KEY_U, 32}, {KEY_LEFTBRACE, 33},
    {KEY_I, 34}, {KEY_P, 35}, {KEY_ENTER, 36}, {KEY_L, 37}, {KEY_J, 38}, {KEY_APOSTROPHE, 39},
    {KEY_K, 40}, {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43}, {KEY_SLASH, 44},
    {KEY_N, 45}, {KEY_M, 46}, {KEY_DOT, 47}, {KEY_TAB, 48}, {KEY_SPACE, 49}, {KEY_GRAVE, 50},
    {KEY_BACKSPACE, 51}, {KEY_ESC, 53}, {KEY_RIGHTMETA, 54}, {KEY_LEFTMETA, 55},
    {KEY_LEFTSHIFT, 56}, {KEY_CAPSLOCK, 57}, {KEY_LEFTALT, 58}, {KEY_LEFTCTRL, 59},
    {KEY_RIGHTSHIFT, 60}, {KEY_RIGHTALT, 61}, {KEY_RIGHTCTRL, 62}, {KEY_FN, 63}, {KEY_F17, 64},
    {KEY_KPDOT, 65}, {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69}, {KEY_NUMLOCK, 71},
    {KEY_KPSLASH, 75}, {KEY_KPENTER, 76}, {KEY_KPMINUS, 78}, {KEY_F18, 79}, {KEY_F19, 80},
    {KEY_KPEQUAL, 81}, {KEY_KP0, 82}, {KEY_KP1, 83}, {KEY_KP2, 84}, {KEY_KP3, 85}, {KEY_KP4, 86},
    {KEY_KP5, 87}, {KEY_KP6, 88}, {KEY_KP7, 89}, {KEY_F20, 90}, {KEY_KP8, 91}, {KEY_KP9, 92},
    {KEY_F5, 96}, {KEY_F6, 97}, {KEY_F7, 98}, {KEY_F3, 99}, {KEY_F8, 100}, {KEY_F9, 101},
    {KEY_F11, 103}, {KEY_F13, 105}, {KEY_SYSRQ, 105}, {KEY_F16, 106}, {KEY_F14, 107},
    {KEY_SCROLLLOCK, 107}, {KEY_F10, 109}, {KEY_COMPOSE, 110}, {KEY_F12, 111}, {KEY_F15, 113},
    {KEY_PAUSE, 113}, {KEY_INSERT, 114}, {KEY_HELP, 114}, {KEY_HOME, 115}, {KEY_PAGEUP, 116},
    {KEY_DELETE, 117}, {KEY_F4, 118}, {KEY_END, 119}, {KEY_F2, 120}, {KEY_PAGEDOWN, 121},
    {KEY_F1, 122}, {KEY_LEFT, 123}, {KEY_RIGHT, 124}, {KEY_DOWN, 125}, {KEY_UP, 126},
};

constexpr uint32_t kTableSize = KEY_FN + 1;

// evdev code -> virtual key code + 1 (0 = no translation), built at compile time.
constexpr std::array<int16_t, kTableSize> kByEvdev = [] {
    std::array<int16_t, kTableSize> table{};
    for (const auto& e : kEntries) {
        table[e.evdevCode] = static_cast<int16_t>(e.virtualKeyCode + 1);
    }
    return table;
}();

// Upper-case forms of the scalars whose upper case is a single ASCII letter.
std::optional<char32_t> asciiUpper(char32_t c) {
    if (c >= U'a' && c <= U'z') {
        return c - U'a' + U'A';
    }
    if (c >= U'A' && c <= U'Z') {
        return c;
    }
    if (c == U'\u0131') {  // dotless i
        return U'I';
    }
    if (c == U'\u017F') {  // long s
        return U'S';
    }
    return std::nullopt;
}

// The evdev key codes that are keys of a keyboard: the classic block below the
// buttons, and the later keys (KEY_OK and up) outside the pad and extra-button ranges.
bool isKeyboardKey(uint32_t evdevCode) {
    return (evdevCode >= KEY_ESC && evdevCode < BTN_MISC) ||
           (evdevCode >= KEY_OK && evdevCode < BTN_DPAD_UP) ||
           (evdevCode > BTN_DPAD_RIGHT && evdevCode < BTN_TRIGGER_HAPPY);
}

} // namespace

std::optional<int64_t> virtualKeyForEvdev(uint32_t evdevCode) {
    if (evdevCode >= kTableSize || kByEvdev[evdevCode] == 0) {
        return std::nullopt;
    }
    return kByEvdev[evdevCode] - 1;
}

bool isModifierEvdevKey(uint32_t evdevCode) {
    switch (evdevCode) {
    case KEY_LEFTSHIFT: case KEY_RIGHTSHIFT: case KEY_LEFTCTRL: case KEY_RIGHTCTRL:
    case KEY_LEFTALT: case KEY_RIGHTALT: case KEY_LEFTMETA: case KEY_RIGHTMETA:
    case KEY_CAPSLOCK: case KEY_FN:
        return true;
    default:
        return false;
    }
}

std::optional<int64_t> keyDownVirtualKey(uint32_t evdevCode) {
    if (isModifierEvdevKey(evdevCode) || !isKeyboardKey(evdevCode)) {
        return std::nullopt;
    }
    const std::optional<int64_t> translated = virtualKeyForEvdev(evdevCode);
    return translated ? *translated : kUntranslatedVirtualKeyBase + evdevCode;
}

const EvdevKeyEntry* evdevKeyEntries(int& count) {
    count = static_cast<int>(std::size(kEntries));
    return kEntries;
}

std::optional<char32_t> glyphForText(std::u32string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Any other first character either stays non-ASCII when upper-cased or
    // becomes more than one character (the ß -> SS kind), so gives no letter.
    // A combining mark after the letter makes it an accented letter.
    if (text.size() > 1 && text[1] >= U'\u0300' && text[1] <= U'\u036F') {
        return std::nullopt;
    }
    return asciiUpper(text[0]);
}

} // namespace lumenkey
