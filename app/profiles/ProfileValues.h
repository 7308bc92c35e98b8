#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/SettingsTable.h"

#include <nlohmann/json.hpp>

namespace lumenkey {

// Whether a setting belongs to a profile: the background and the effect with
// all their tunables, the key colours and the brightness. "When away" and the
// rules that pick profiles belong to the user and the machine, not to a setup.
bool isProfileSetting(const setting::Row& row);

// Every profile setting as `settings` read it (a value stored with the wrong
// type or out of its range reads as the lighting reads it), one member per
// setting: what a profile holds, and what using it writes.
nlohmann::json profileValuesOf(const EffectSettings& settings);

// The same for a profile file's object: each setting as the lighting would
// read it from a settings file holding only that object (a setting the file
// lacks reads as its default).
nlohmann::json profileValuesOf(const nlohmann::json& file);

} // namespace lumenkey
