/*
 * Checks how Linux evdev key codes become virtual key codes, how those become positions in the
 * lighting matrix, and which typed text yields a capital Latin letter. The first two steps are
 * chained: what virtualKeyForEvdev returns is passed on to keyPosition. keyDownVirtualKey answers
 * a narrower question, rejecting modifiers and buttons but giving untranslated keys a code of
 * their own. Expected values are spelled out as literals, so a deliberate mapping change needs its
 * row changed as well. The tests share only constant data and do not depend on their order.
 */
#include "lowlevel/KeyCodes.h"
#include "lowlevel/KeyPositionMap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <map>
#include <set>

using lumenkey::glyphForText;
using lumenkey::keyDownVirtualKey;
using lumenkey::keyPosition;
using lumenkey::MatrixPosition;
using lumenkey::virtualKeyForEvdev;

namespace {

struct KeyCase {
    uint32_t evdev;
    // Zero is a real code (KEY_A), so a missing translation has to be an empty optional and not 0.
    int64_t virtualKey;
    MatrixPosition position;
};

// Every key that has a place in the lighting matrix, as the Linux keyboard
// reports it, with the virtual key code and the position it must reach.
const KeyCase kMappedKeys[] = {
    {KEY_ESC, 53, {0, 1}}, {KEY_F1, 122, {0, 3}}, {KEY_F2, 120, {0, 4}}, {KEY_F3, 99, {0, 5}},
    {KEY_F4, 118, {0, 6}}, {KEY_F5, 96, {0, 7}}, {KEY_F6, 97, {0, 8}}, {KEY_F7, 98, {0, 9}},
    {KEY_F8, 100, {0, 10}}, {KEY_F9, 101, {0, 11}}, {KEY_F10, 109, {0, 12}}, {KEY_F11, 103, {0, 13}},
    {KEY_F12, 111, {0, 14}},
    {KEY_GRAVE, 50, {1, 1}}, {KEY_1, 18, {1, 2}}, {KEY_2, 19, {1, 3}}, {KEY_3, 20, {1, 4}},
    {KEY_4, 21, {1, 5}}, {KEY_5, 23, {1, 6}}, {KEY_6, 22, {1, 7}}, {KEY_7, 26, {1, 8}},
    {KEY_8, 28, {1, 9}}, {KEY_9, 25, {1, 10}}, {KEY_0, 29, {1, 11}}, {KEY_MINUS, 27, {1, 12}},
    {KEY_EQUAL, 24, {1, 13}}, {KEY_BACKSPACE, 51, {1, 14}}, {KEY_INSERT, 114, {1, 15}},
    {KEY_HOME, 115, {1, 16}}, {KEY_PAGEUP, 116, {1, 17}}, {KEY_NUMLOCK, 71, {1, 18}},
    {KEY_KPSLASH, 75, {1, 19}}, {KEY_KPASTERISK, 67, {1, 20}}, {KEY_KPMINUS, 78, {1, 21}},
    {KEY_TAB, 48, {2, 1}}, {KEY_Q, 12, {2, 2}}, {KEY_W, 13, {2, 3}}, {KEY_E, 14, {2, 4}},
    {KEY_R, 15, {2, 5}}, {KEY_T, 17, {2, 6}}, {KEY_Y, 16, {2, 7}}, {KEY_U, 32, {2, 8}},
    {KEY_I, 34, {2, 9}}, {KEY_O, 31, {2, 10}}, {KEY_P, 35, {2, 11}}, {KEY_LEFTBRACE, 33, {2, 12}},
    {KEY_RIGHTBRACE, 30, {2, 13}}, {KEY_BACKSLASH, 42, {2, 14}}, {KEY_DELETE, 117, {2, 15}},
    {KEY_END, 119, {2, 16}}, {KEY_PAGEDOWN, 121, {2, 17}}, {KEY_KP7, 89, {2, 18}},
    {KEY_KP8, 91, {2, 19}}, {KEY_KP9, 92, {2, 20}}, {KEY_KPPLUS, 69, {2, 21}},
    {KEY_CAPSLOCK, 57, {3, 1}}, {KEY_A, 0, {3, 2}}, {KEY_S, 1, {3, 3}}, {KEY_D, 2, {3, 4}},
    {KEY_F, 3, {3, 5}}, {KEY_G, 5, {3, 6}}, {KEY_H, 4, {3, 7}}, {KEY_J, 38, {3, 8}},
    {KEY_K, 40, {3, 9}}, {KEY_L, 37, {3, 10}}, {KEY_SEMICOLON, 41, {3, 11}},
    {KEY_APOSTROPHE, 39, {3, 12}}, {KEY_ENTER, 36, {3, 14}}, {KEY_KP4, 86, {3, 18}},
    {KEY_KP5, 87, {3, 19}}, {KEY_KP6, 88, {3, 20}},
    {KEY_LEFTSHIFT, 56, {4, 1}}, {KEY_Z, 6, {4, 3}}, {KEY_X, 7, {4, 4}}, {KEY_C, 8, {4, 5}},
    {KEY_V, 9, {4, 6}}, {KEY_B, 11, {4, 7}}, {KEY_N, 45, {4, 8}}, {KEY_M, 46, {4, 9}},
    {KEY_COMMA, 43, {4, 10}}, {KEY_DOT, 47, {4, 11}}, {KEY_SLASH, 44, {4, 12}},
    {KEY_RIGHTSHIFT, 60, {4, 14}}, {KEY_UP, 126, {4, 16}}, {KEY_KP1, 83, {4, 18}},
    {KEY_KP2, 84, {4, 19}}, {KEY_KP3, 85, {4, 20}}, {KEY_KPENTER, 76, {4, 21}},
    {KEY_LEFTCTRL, 59, {5, 1}}, {KEY_LEFTALT, 58, {5, 2}}, {KEY_LEFTMETA, 55, {5, 3}},
    {KEY_SPACE, 49, {5, 7}}, {KEY_RIGHTALT, 61, {5, 11}}, {KEY_RIGHTMETA, 54, {5, 13}},
    {KEY_RIGHTCTRL, 62, {5, 14}}, {KEY_LEFT, 123, {5, 15}}, {KEY_DOWN, 125, {5, 16}},
    {KEY_RIGHT, 124, {5, 17}}, {KEY_KP0, 82, {5, 19}}, {KEY_KPDOT, 65, {5, 20}},
};

} // namespace

// Follows each row through both lookups: KEY_Q must give 12, and 12 must give {2, 2}.
TEST(KeyCodes, EveryMatrixKeyTranslatesToItsVirtualKeyAndPosition) {
    std::set<int64_t> virtualKeys;
    for (const auto& key : kMappedKeys) {
        const auto virtualKey = virtualKeyForEvdev(key.evdev);
        // Must stay an ASSERT: it leaves the test before the empty optional would be dereferenced
        // below.
        ASSERT_TRUE(virtualKey) << "evdev " << key.evdev;
        EXPECT_EQ(*virtualKey, key.virtualKey) << "evdev " << key.evdev;
        // Looks up the code actually returned, not the expected one, so the two functions are
        // tested as a chain.
        EXPECT_EQ(keyPosition(*virtualKey), key.position) << "evdev " << key.evdev;
        virtualKeys.insert(*virtualKey);
    }
    // The set drops duplicates, so two keys sharing one virtual key, or a row missing from the
    // table, leave it smaller than the number of positions.
    EXPECT_EQ(virtualKeys.size(), static_cast<size_t>(lumenkey::kKeyPositionCount));
}

TEST(KeyCodes, KeysOutsideTheMatrixTranslateButHaveNoPosition) {
    const std::pair<uint32_t, int64_t> cases[] = {{KEY_102ND, 10}, {KEY_FN, 63}, {KEY_KPEQUAL, 81}};
    for (const auto& [evdev, virtualKey] : cases) {
        EXPECT_EQ(virtualKeyForEvdev(evdev), virtualKey) << "evdev " << evdev;
        EXPECT_EQ(keyPosition(virtualKey), std::nullopt) << "evdev " << evdev;
    }
}

TEST(KeyCodes, ModifiersAndButtonsAreNoKeyDowns) {
    // These keys do have a translation, so the empty result must come from keyDownVirtualKey
    // filtering them, not from a failed lookup.
    for (uint32_t modifier : {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_RIGHTALT,
                              KEY_LEFTMETA, KEY_RIGHTMETA, KEY_CAPSLOCK, KEY_FN}) {
        EXPECT_TRUE(virtualKeyForEvdev(modifier)) << modifier;
        EXPECT_EQ(keyDownVirtualKey(modifier), std::nullopt) << modifier;
    }
    // The last values probe the end of the range: KEY_MAX itself, one past it, and the largest
    // uint32_t, where a careless table index or addition would go wrong.
    for (uint32_t notAKey : {0u, uint32_t{BTN_LEFT}, uint32_t{BTN_TOUCH}, uint32_t{BTN_DPAD_UP},
                             uint32_t{BTN_TRIGGER_HAPPY1}, uint32_t{KEY_MAX}, uint32_t{KEY_MAX} + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(keyDownVirtualKey(notAKey), std::nullopt) << notAKey;
    }
    // Ordinary keys pass through with the same code as in the table; KEY_A shows that a result of
    // 0 still counts as a key down.
    EXPECT_EQ(keyDownVirtualKey(KEY_Q), 12);
    EXPECT_EQ(keyDownVirtualKey(KEY_A), 0);
}

// Keys the map was not drawn for still are key presses: they reach the monitor
// with a code of their own that has no position.
TEST(KeyCodes, KeysWithoutTranslationGetAnUntranslatedCode) {
    // Key and button codes are interleaved in evdev: KEY_OK lies above BTN_TOUCH, and KEY_MACRO1
    // between BTN_DPAD_UP and BTN_TRIGGER_HAPPY1. A single cutoff therefore cannot separate keys
    // from buttons.
    for (uint32_t code : {uint32_t{KEY_YEN}, uint32_t{KEY_RO}, uint32_t{KEY_KPCOMMA}, uint32_t{KEY_F21},
                          uint32_t{KEY_F24}, uint32_t{KEY_MUTE}, uint32_t{KEY_OK}, uint32_t{KEY_MACRO1}}) {
        ASSERT_EQ(virtualKeyForEvdev(code), std::nullopt) << code;
        const auto virtualKey = keyDownVirtualKey(code);
        ASSERT_TRUE(virtualKey) << code;
        // The base keeps these codes apart from real virtual keys. KEY_YEN is evdev 124, and a
        // bare 124 would be taken for the right arrow and land on {5, 17}.
        EXPECT_EQ(*virtualKey, lumenkey::kUntranslatedVirtualKeyBase + code);
        EXPECT_EQ(keyPosition(*virtualKey), std::nullopt) << code;
    }
}

TEST(KeyCodes, EveryListedTranslationAgreesWithTheLookup) {
    int count = 0;
    // The call also sets count, which bounds the loop below.
    const auto* entries = lumenkey::evdevKeyEntries(count);
    std::map<uint32_t, int64_t> seen;
    for (int i = 0; i < count; ++i) {
        // emplace reports false when the evdev code is already present, which exposes a duplicate
        // row even if both rows agree.
        EXPECT_TRUE(seen.emplace(entries[i].evdevCode, entries[i].virtualKeyCode).second)
            << "evdev " << entries[i].evdevCode << " listed twice";
        EXPECT_EQ(virtualKeyForEvdev(entries[i].evdevCode), entries[i].virtualKeyCode);
    }
}

TEST(GlyphRule, OnlyTextThatUpperCasesToOneLatinLetterDrawsIt) {
    struct Case {
        std::u32string text;
        std::optional<char32_t> glyph;
    };
    // "ab" and "a" plus a combining acute both start with a, yet only the first gives a glyph:
    // later characters are ignored unless they change the letter itself.
    const Case cases[] = {
        {U"a", U'A'},       {U"A", U'A'},      {U"z", U'Z'},        {U"q", U'Q'},
        {U"ab", U'A'},      // only the first character counts
        {U"\u0131", U'I'},  // dotless i upper-cases to I
        {U"\u017F", U'S'},  // long s upper-cases to S
        {U"", std::nullopt},       {U"1", std::nullopt},       {U"0", std::nullopt},
        {U";", std::nullopt},      {U" ", std::nullopt},       {U"@", std::nullopt},
        {U"\u00E9", std::nullopt},  // é upper-cases to É (0xC9)
        {U"\u00DF", std::nullopt},  // ß upper-cases to two letters
        {U"\uFB00", std::nullopt},  // ﬀ upper-cases to FF
        {U"\u0430", std::nullopt},  // Cyrillic a
        {U"\uFF41", std::nullopt},  // fullwidth a
        {U"a\u0301", std::nullopt}, // a with a combining acute is an accented letter
        {U"\x01", std::nullopt},    // what Ctrl-a would be after the Control transformation
    };
    for (const auto& c : cases) {
        // The size is streamed before std::hex and so prints in decimal, while the first character
        // prints in hex: dotless i reads as 1 chars starting U+131.
        EXPECT_EQ(glyphForText(c.text), c.glyph) << "text of " << c.text.size() << " chars starting U+" << std::hex
                                                 << (c.text.empty() ? 0u : static_cast<unsigned>(c.text[0]));
    }
}
