#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenkey {

// Translation of Linux evdev key codes (X11 key codes are these plus 8) into the
// virtual key codes the key position map is written in, so that one map serves
// every key source.
std::optional<int64_t> virtualKeyForEvdev(uint32_t evdevCode);

// Modifiers (Shift, Control, Alt/Option, Super/Command, Caps Lock, Fn) change the
// state of other keys; pressed alone they are not key presses of their own.
bool isModifierEvdevKey(uint32_t evdevCode);

// Virtual key codes of keys that have no translation: this base plus the evdev
// code. They lie outside the key position map, so such a key is counted and
// logged but lights nothing.
constexpr int64_t kUntranslatedVirtualKeyBase = 0x10000;

// The virtual key code a key-down is reported with: its translation, or the
// untranslated form for any other keyboard key. None for modifiers (they are no
// key presses of their own) and for codes that are not keyboard keys (mouse and
// joystick buttons that keyboards with a pointer report too).
std::optional<int64_t> keyDownVirtualKey(uint32_t evdevCode);

struct EvdevKeyEntry {
    uint32_t evdevCode;
    int64_t virtualKeyCode;
};
// Every translation, for tests: `count` receives the number of entries.
const EvdevKeyEntry* evdevKeyEntries(int& count);

// The letter a key's text draws: its first character upper-cased, when that is a
// single character from "A" to "Z"; none otherwise (no text, digits, punctuation,
// accented letters, letters that upper-case to two characters).
std::optional<char32_t> glyphForText(std::u32string_view text);

} // namespace lumenkey
