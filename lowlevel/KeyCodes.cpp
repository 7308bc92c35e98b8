#include "lowlevel/KeyCodes.h"

#include "lowlevel/KeyTable.h"

#include <algorithm>
#include <array>
#include <linux/input-event-codes.h>

namespace lumenkey {
namespace {

// Every translation, in the key table's order.
constexpr auto kEntries = [] {
    std::array<EvdevKeyEntry, std::size(kKeyTable)> entries{};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = {kKeyTable[i].evdevCode, kKeyTable[i].virtualKeyCode};
    }
    return entries;
}();

constexpr uint32_t kTableSize = [] {
    uint32_t highest = 0;
    for (const auto& key : kKeyTable) {
        highest = std::max(highest, key.evdevCode);
    }
    return highest + 1;
}();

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
    count = static_cast<int>(kEntries.size());
    return kEntries.data();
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
