#include "lowlevel/KeyNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace lumenkey {
namespace {

TEST(KeyNames, EveryLitKeyHasItsEvdevNameInAnyCase) {
    ASSERT_EQ(litKeys().size(), 100u);
    struct Case {
        const char* typed;
        uint32_t evdevCode;
    };
    for (const Case& c : {Case{"ESC", KEY_ESC}, Case{"esc", KEY_ESC}, Case{"F1", KEY_F1}, Case{"grave", KEY_GRAVE},
                          Case{"1", KEY_1}, Case{"q", KEY_Q}, Case{"LeftBrace", KEY_LEFTBRACE},
                          Case{"CAPSLOCK", KEY_CAPSLOCK}, Case{"leftshift", KEY_LEFTSHIFT}, Case{"SPACE", KEY_SPACE},
                          Case{"up", KEY_UP}, Case{"KP7", KEY_KP7}, Case{"kpenter", KEY_KPENTER},
                          Case{"RIGHTMETA", KEY_RIGHTMETA}}) {
        const KeyDefinition* key = keyNamed(c.typed);
        ASSERT_NE(key, nullptr) << c.typed;
        EXPECT_EQ(key->evdevCode, c.evdevCode) << c.typed;
        EXPECT_EQ(key->name, upperCaseKeyName(c.typed)) << "stored and shown in upper case";
    }
    // Keys without an LED and what is no key have no name.
    for (const char* none : {"", "KEY_ESC", "102ND", "SYSRQ", "FN", "letters", "E S C", "ESC "}) {
        EXPECT_EQ(keyNamed(none), nullptr) << none;
    }
}

TEST(KeyNames, EveryLitKeyIsFoundByItsNameInLowerCaseAndNothingByANameOneLetterOff) {
    for (const KeyDefinition* key : litKeys()) {
        std::string lower(key->name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        EXPECT_EQ(keyNamed(lower), key) << lower;
        for (const std::string& near : {std::string(key->name) + "A", std::string(key->name).substr(1), lower + "_"}) {
            const KeyDefinition* found = keyNamed(near);
            EXPECT_TRUE(found == nullptr || found->name == upperCaseKeyName(near)) << near;
        }
    }
}

TEST(KeyNames, GroupsNameTheirKeys) {
    struct Case {
        const char* group;
        std::set<std::string_view> keys;  // all of them, or a sample when `size` says more
        size_t size;
    };
    const std::vector<Case> cases{
        {"digits", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}, 10},
        {"FKEYS", {"F1", "F6", "F12"}, 12},
        {"arrows", {"UP", "DOWN", "LEFT", "RIGHT"}, 4},
        {"numpad", {"NUMLOCK", "KPSLASH", "KP0", "KPDOT", "KPENTER", "KPPLUS"}, 17},
        {"modifiers",
         {"LEFTSHIFT", "RIGHTSHIFT", "LEFTCTRL", "RIGHTCTRL", "LEFTALT", "RIGHTALT", "LEFTMETA", "RIGHTMETA"},
         8},
        {"letters", {"A", "Q", "Z"}, 26},
        {"All", {"ESC", "SPACE", "KPDOT"}, 100},
    };
    for (const Case& c : cases) {
        const auto keys = keysNamed(c.group);
        ASSERT_TRUE(keys.has_value()) << c.group;
        EXPECT_EQ(keys->size(), c.size) << c.group;
        std::set<std::string_view> names;
        for (const KeyDefinition* key : *keys) {
            names.insert(key->name);
        }
        EXPECT_EQ(names.size(), keys->size()) << c.group << ": each key once";
        for (std::string_view name : c.keys) {
            EXPECT_TRUE(names.contains(name)) << c.group << " lacks " << name;
        }
    }
    // Digits are the top row's, not the keypad's; the letters are the 26 letters.
    const auto digits = keysNamed("digits");
    for (const KeyDefinition* key : *digits) {
        EXPECT_EQ(key->row, 1) << key->name;
    }
    const auto letters = keysNamed("letters");
    for (const KeyDefinition* key : *letters) {
        EXPECT_EQ(key->name.size(), 1u);
        EXPECT_TRUE(key->name[0] >= 'A' && key->name[0] <= 'Z') << key->name;
    }
    EXPECT_EQ(keysNamed("W")->size(), 1u);
    EXPECT_FALSE(keysNamed("vowels").has_value());
    EXPECT_EQ(keyGroupName(KeyGroup::fkeys), "fkeys");
    EXPECT_EQ(keyGroupName(KeyGroup::none), "");
}

} // namespace
} // namespace lumenkey
