#pragma once

#include "app/settings/SettingsTable.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumenkey {

// The part of a map or list setting's stored value that has its row's shape:
// a map's entries whose value is what the row's Entry asks for, a list's
// records (objects) that hold every field of the row. What is left out is
// named in `problems`, one line per entry. A stored value that is no object
// (a map) or no array (a list) reads as empty, with one problem.
nlohmann::json wellShaped(const setting::Row& row, const nlohmann::json& stored, std::vector<std::string>& problems);

// Whether one value fits an Entry.
bool fitsEntry(setting::Entry entry, const nlohmann::json& value);
// How an Entry is said in messages: "a string", "a number", "a color \"#rrggbb\"".
const char* entryName(setting::Entry entry);

} // namespace lumenkey
