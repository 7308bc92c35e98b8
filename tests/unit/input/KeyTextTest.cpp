/*
 * Tests the path from Linux key codes to the letter a key may draw. XkbKeyText turns evdev codes
 * into text under a named layout and keeps modifier state between update calls, and glyphForText
 * then reduces that text to a capital letter or nothing. A second group feeds raw input_event
 * bytes to EvdevStreamDecoder in pieces of several sizes and expects the same key events each
 * time. The last test reads layout names from a temporary keyboard configuration file and carries
 * them through to a glyph.
 */
#include "lowlevel/KeyCodes.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/XkbKeyText.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using lumenkey::glyphForText;
using lumenkey::linux_input::EvdevStreamDecoder;
using lumenkey::linux_input::XkbKeyText;
using lumenkey::linux_input::XkbLayoutNames;

namespace {

XkbLayoutNames layout(const char* name) { return XkbLayoutNames{"evdev", "pc105", name, "", ""}; }

std::optional<char32_t> glyphOf(const XkbKeyText& keys, uint32_t code) { return glyphForText(keys.textOf(code)); }

} // namespace

TEST(KeyText, LetterGlyphIgnoresShiftAndControl) {
    XkbKeyText keys(layout("us"));
    ASSERT_TRUE(keys.hasKeymap());
    EXPECT_EQ(keys.textOf(KEY_A), U"a");
    EXPECT_EQ(glyphOf(keys, KEY_A), U'A');

    keys.update(KEY_LEFTSHIFT, true);
    EXPECT_EQ(keys.textOf(KEY_A), U"A");
    EXPECT_EQ(glyphOf(keys, KEY_Q), U'Q');
    EXPECT_EQ(glyphOf(keys, KEY_1), std::nullopt);  // "!"
    // Modifiers stay held until their release is fed in; without this line the Control check below
    // would still see "A".
    keys.update(KEY_LEFTSHIFT, false);

    keys.update(KEY_LEFTCTRL, true);
    EXPECT_EQ(keys.textOf(KEY_A), U"a");  // no Control transformation into U+0001
    EXPECT_EQ(glyphOf(keys, KEY_A), U'A');
    keys.update(KEY_LEFTCTRL, false);

    // Caps Lock toggles on press and stays on after the release.
    keys.update(KEY_CAPSLOCK, true);
    keys.update(KEY_CAPSLOCK, false);
    EXPECT_EQ(keys.textOf(KEY_A), U"A");
}

TEST(KeyText, DigitsPunctuationAndNonLatinLettersDrawNothing) {
    XkbKeyText us(layout("us"));
    for (uint32_t code : {KEY_1, KEY_0, KEY_SEMICOLON, KEY_SLASH, KEY_SPACE, KEY_ESC, KEY_F1, KEY_LEFT}) {
        EXPECT_EQ(glyphOf(us, code), std::nullopt) << code;
    }
    XkbKeyText french(layout("fr"));
    // é here and ß below are letters, yet neither lies in A to Z, so having a letter as text is
    // not enough for a glyph.
    EXPECT_EQ(french.textOf(KEY_2), U"\u00E9");
    EXPECT_EQ(glyphOf(french, KEY_2), std::nullopt);
    EXPECT_EQ(glyphOf(french, KEY_Q), U'A');  // AZERTY: the Q key types a
    XkbKeyText german(layout("de"));
    EXPECT_EQ(german.textOf(KEY_MINUS), U"\u00DF");
    EXPECT_EQ(glyphOf(german, KEY_MINUS), std::nullopt);
}

TEST(KeyText, UnknownLayoutFallsBackToTheDefault) {
    XkbKeyText keys(layout("no-such-layout"));
    ASSERT_TRUE(keys.hasKeymap());
    EXPECT_EQ(glyphOf(keys, KEY_A), U'A');
}

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<input_event> events) {
    std::vector<uint8_t> bytes;
    for (const auto& e : events) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        // Copies the struct's memory as it stands, time field included, because the decoder takes
        // a byte stream and not structs.
        bytes.insert(bytes.end(), p, p + sizeof e);
    }
    return bytes;
}

input_event ev(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

} // namespace

TEST(EvdevStreamDecoder, EventsSplitAcrossReadsArriveWholeAndDroppedStretchesAreSkipped) {
    // The scan code event yields nothing. SYN_DROPPED discards what follows up to the next
    // SYN_REPORT, so the press of W is lost, while the release of Q after that report counts
    // again.
    const auto bytes = bytesOf({
        ev(EV_MSC, MSC_SCAN, 0x70014), ev(EV_KEY, KEY_Q, 1), ev(EV_SYN, SYN_REPORT, 0),
        ev(EV_KEY, KEY_Q, 2), ev(EV_SYN, SYN_REPORT, 0),
        ev(EV_SYN, SYN_DROPPED, 0), ev(EV_KEY, KEY_W, 1), ev(EV_SYN, SYN_REPORT, 0),
        ev(EV_KEY, KEY_Q, 0), ev(EV_SYN, SYN_REPORT, 0),
    });
    const std::vector<std::pair<uint32_t, int32_t>> expected{{KEY_Q, 1}, {KEY_Q, 2}, {KEY_Q, 0}};
    // Whole, one byte at a time, and in odd-sized pieces.
    for (size_t piece : {bytes.size(), size_t{1}, size_t{7}, sizeof(input_event) + 5}) {
        // A decoder keeps the unfinished tail of one feed for the next, so each piece size starts
        // with a fresh one.
        EvdevStreamDecoder decoder;
        std::vector<std::pair<uint32_t, int32_t>> keys;
        for (size_t offset = 0; offset < bytes.size(); offset += piece) {
            // The last piece may be shorter: with 24-byte events the ten make 240 bytes, and
            // pieces of 29 leave 8 for the ninth feed.
            const size_t length = std::min(piece, bytes.size() - offset);
            decoder.feed(bytes.data() + offset, length, [&](uint32_t code, int32_t value) {
                keys.emplace_back(code, value);
            });
        }
        EXPECT_EQ(keys, expected) << "pieces of " << piece;
    }
}

TEST(KeyText, SystemLayoutComesFromTheKeyboardConfigurationUnlessTheEnvironmentNamesOne) {
    char pattern[] = "/tmp/lumenkey-keyboard-XXXXXX";
    // mkstemp writes the final name into pattern, which therefore has to be a writable array and
    // serves as the path from here on.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const std::string config = "# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\n"
                               "XKBVARIANT=''\nXKBOPTIONS=\"ctrl:nocaps\"\n\nBACKSPACE=\"guess\"\n";
    ASSERT_EQ(write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    close(fd);

    // A layout variable inherited from the shell would override the file and fail the checks
    // below.
    for (const char* variable : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT",
                                 "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"}) {
        unsetenv(variable);
    }
    const auto names = lumenkey::linux_input::systemLayoutNames(pattern);
    EXPECT_EQ(names.model, "pc105");
    EXPECT_EQ(names.layout, "de");
    EXPECT_EQ(names.variant, "");
    EXPECT_EQ(names.options, "ctrl:nocaps");

    // German layout: the key right of T types z.
    XkbKeyText keys(names);
    EXPECT_EQ(glyphOf(keys, KEY_Y), std::optional<char32_t>(U'Z'));

    setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    EXPECT_EQ(lumenkey::linux_input::systemLayoutNames(pattern).layout, "");
    // Cleared first, so that the empty layout in the last check can only come from the missing
    // file.
    unsetenv("XKB_DEFAULT_LAYOUT");
    unlink(pattern);
    EXPECT_EQ(lumenkey::linux_input::systemLayoutNames(pattern).layout, "") << "no file: xkbcommon's defaults";
}
