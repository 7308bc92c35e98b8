#include "lowlevel/KeyNames.h"

#include "lowlevel/KeyPositionMap.h"

#include <algorithm>
#include <array>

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

// The keys with an LED in the order of their names, searched by halves: a
// program drawing live colours names every key of its request 20 times a second.
constexpr auto kLitKeysByName = [] {
    auto keys = kLitKeys;
    std::sort(keys.begin(), keys.end(),
              [](const KeyDefinition* a, const KeyDefinition* b) { return a->name < b->name; });
    return keys;
}();

// Orders a stored name (upper case already) before `typed`, read in upper case.
constexpr bool storedBeforeTyped(std::string_view stored, std::string_view typed) {
    const size_t common = std::min(stored.size(), typed.size());
    for (size_t i = 0; i < common; ++i) {
        const char t = upper(typed[i]);
        if (stored[i] != t) {
            return stored[i] < t;
        }
    }
    return stored.size() < typed.size();
}

constexpr const KeyDefinition* litKeyNamed(std::string_view name) {
    const auto found = std::lower_bound(
        kLitKeysByName.begin(), kLitKeysByName.end(), name,
        [](const KeyDefinition* key, std::string_view typed) { return storedBeforeTyped(key->name, typed); });
    return found != kLitKeysByName.end() && sameIgnoringCase((*found)->name, name) ? *found : nullptr;
}

constexpr bool everyLitKeyFoundByName() {
    for (const KeyDefinition* key : kLitKeys) {
        if (litKeyNamed(key->name) != key || litKeyNamed(key->name) != findLitKey(key->name)) {
            return false;
        }
    }
    return true;
}
static_assert(everyLitKeyFoundByName(), "the search by name finds every key with an LED");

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
