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

// The virtual key code of a key-down worth reporting: known and not a modifier.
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
