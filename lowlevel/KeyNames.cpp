#include "lowlevel/KeyNames.h"

#include "lowlevel/KeyPositionMap.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumenkey {

namespace {

constexpr auto kLitKeys = [] {
    std::array<const KeyDefinition*, kKeyPositionCount> keys{};
    size_t lit = 0;
    for (const KeyDefinition& key : kKeyTable) {
        if (key.placed()) {
            keys[lit++] = &key;
        }
    }
    return keys;
}();

constexpr bool everyLitKeyNamedOnce() {
    for (size_t i = 0; i < kLitKeys.size(); ++i) {
        if (kLitKeys[i]->name.empty()) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (kLitKeys[i]->name == kLitKeys[j]->name) {
                return false;
            }
        }
    }
    return true;
}
static_assert(everyLitKeyNamedOnce(), "every key with an LED has a name of its own");

constexpr bool litKeysComeFirst() {
    for (size_t i = 0; i < kLitKeys.size(); ++i) {
        if (kLitKeys[i] != &kKeyTable[i]) {
            return false;
        }
    }
    return true;
}
static_assert(litKeysComeFirst(), "the keys with an LED open the key table, so a key's place is its index");

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// The keys with an LED by a hash of their names: a program drawing live
// colours names every key of its request 20 times a second. Open addressing,
// a table well over twice the keys, so a name is found in a probe or two.
constexpr size_t kNameSlots = 256;
static_assert(kNameSlots >= 2 * kKeyPositionCount && (kNameSlots & (kNameSlots - 1)) == 0);

// FNV-1a over the name in upper case: the same for every letter case.
constexpr size_t nameHash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash = (hash ^ static_cast<uint8_t>(upper(c))) * 16777619u;
    }
    return hash & (kNameSlots - 1);
}

// Each slot holds a key's index in the key table (the lit keys open it), or
// kNoKey: indices rather than pointers, so that the table is built when
// compiling under every sanitizer too.
constexpr uint8_t kNoKey = 0xFF;
static_assert(kKeyPositionCount < kNoKey);

constexpr auto kLitKeysByName = [] {
    std::array<uint8_t, kNameSlots> slots{};
    slots.fill(kNoKey);
    for (size_t index = 0; index < kLitKeys.size(); ++index) {
        size_t slot = nameHash(kKeyTable[index].name);
        while (slots[slot] != kNoKey) {
            slot = (slot + 1) & (kNameSlots - 1);
        }
        slots[slot] = static_cast<uint8_t>(index);
    }
    return slots;
}();

constexpr const KeyDefinition* litKeyNamed(std::string_view name) {
    for (size_t slot = nameHash(name);; slot = (slot + 1) & (kNameSlots - 1)) {
        const uint8_t index = kLitKeysByName[slot];
        if (index == kNoKey) {
            return nullptr;
        }
        if (sameIgnoringCase(kKeyTable[index].name, name)) {
            return &kKeyTable[index];
        }
    }
}

constexpr bool everyLitKeyFoundByName() {
    for (const KeyDefinition* key : kLitKeys) {
        if (litKeyNamed(key->name) != key || litKeyNamed(key->name) != findLitKey(key->name)) {
            return false;
        }
    }
    return true;
}
static_assert(everyLitKeyFoundByName(), "the table of names finds every key with an LED");

} // namespace

std::span<const KeyDefinition* const> litKeys() { return kLitKeys; }

size_t litIndex(const KeyDefinition& key) { return static_cast<size_t>(&key - kKeyTable); }

const KeyDefinition* keyNamed(std::string_view name) { return litKeyNamed(name); }

std::optional<std::vector<const KeyDefinition*>> keysNamed(std::string_view name) {
    if (const KeyDefinition* key = keyNamed(name)) {
        return std::vector<const KeyDefinition*>{key};
    }
    if (sameIgnoringCase(name, kAllKeysGroupName)) {
        return std::vector<const KeyDefinition*>(kLitKeys.begin(), kLitKeys.end());
    }
    for (const KeyGroupName& group : kKeyGroupNames) {
        if (sameIgnoringCase(name, group.name)) {
            std::vector<const KeyDefinition*> keys;
            std::copy_if(kLitKeys.begin(), kLitKeys.end(), std::back_inserter(keys),
                         [&](const KeyDefinition* key) { return key->group == group.group; });
            return keys;
        }
    }
    return std::nullopt;
}

std::string_view keyGroupName(KeyGroup group) {
    for (const KeyGroupName& entry : kKeyGroupNames) {
        if (entry.group == group) {
            return entry.name;
        }
    }
    return {};
}

std::string upperCaseKeyName(std::string_view name) {
    std::string text(name);
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

} // namespace lumenkey
