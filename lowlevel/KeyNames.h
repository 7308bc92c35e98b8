#pragma once

#include "lowlevel/KeyTable.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {

// The names of the keys that have an LED, and of the groups that name several
// at once, as users give them: in any letter case. The names themselves live in
// the key table (KeyTable.h).

// Every key with an LED, in the key table's order (row by row): 100 keys.
std::span<const KeyDefinition* const> litKeys();

// A key's place among litKeys(): the keys with an LED come first in the table.
size_t litIndex(const KeyDefinition& key);

// The key of that name (not a group); null when there is none.
const KeyDefinition* keyNamed(std::string_view name);

// The keys a name gives: the key of that name, else every key of the group of
// that name ("all": every key); nullopt when it names neither.
std::optional<std::vector<const KeyDefinition*>> keysNamed(std::string_view name);

// A group's name ("letters"); empty for KeyGroup::none.
std::string_view keyGroupName(KeyGroup group);

// `name` in upper case (ASCII letters only), the form keys are stored and shown in.
std::string upperCaseKeyName(std::string_view name);

} // namespace lumenkey
