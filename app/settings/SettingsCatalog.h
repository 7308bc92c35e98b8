#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/ModeTypes.h"
#include "app/settings/PreferencesRows.h"
#include "app/settings/SettingsTable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumenkey {

// Every setting as the session-bus service and its command-line client see it,
// one for each row of the table of settings: the stored key, its type, the mode
// it belongs to and the range the preferences window offers. Reads and writes go through the same EffectSettings calls as
// the menu and the preferences window, so they store the same values and
// announce the same changes.
struct SettingInfo {
    enum class Kind { text, number, integer, map, list };

    std::string_view key;
    Kind kind = Kind::number;
    std::string_view mode;   // display name of its background or effect; "" for a selection; "General"
    std::string_view label;  // the preferences row, or "Background" / "Effect" / "When away"
    const SliderRowSpec* row = nullptr;  // range of a number or integer; null otherwise
    const setting::Row* definition = nullptr;

    bool isSelection() const { return kind == Kind::text; }
    bool isStructured() const { return kind == Kind::map || kind == Kind::list; }
};

// A text, a number, a whole number, or a map's object / a list's array.
using SettingValue = std::variant<std::string, double, int64_t, nlohmann::json>;

// In the table's order: the two selections, every tunable by mode in menu
// order, then the general settings (brightness, whenAway, ...).
const std::vector<SettingInfo>& allSettings();
const SettingInfo* findSetting(std::string_view key);

// The value as every reader sees it: a number as stored, also outside its
// range (a file edited by hand; the renderers cope, and the preferences window
// shows it so), but brightness, which then reads as its default; a selection
// or away choice as the stored name of what it reads as (an older name such as
// "Solid Color" gives "breathingColor"); a map or list as its well-shaped entries.
SettingValue readSetting(const EffectSettings& settings, const SettingInfo& info);
SettingValue defaultValue(const SettingInfo& info);
// The stored values a text setting takes, in menu order.
std::vector<std::string_view> choicesOf(const SettingInfo& info);

struct SettingWriteError {
    enum class Kind { wrongType, invalidValue };
    Kind kind;
    std::string message;  // says what was expected
};

// Stores `value` as the menu or the preferences window would. A selection takes
// a mode's stored or menu name (see backgroundNamed) and stores the stored one;
// whenAway takes a choice's stored or shown name the same way (whenAwayNamed);
// an integer setting takes whole numbers only; a number setting takes any finite
// number in the preferences window's range; a map an object and a list an array
// whose every entry has the row's shape. Nothing is stored on an error.
std::optional<SettingWriteError> writeSetting(EffectSettings& settings, const SettingInfo& info,
                                              const SettingValue& value);

// A mode by its stored name ("breathingGradient") or its menu name ("Breathing
// Gradient"), ignoring letter case, spaces, '-' and '_'.
std::optional<BackgroundType> backgroundNamed(std::string_view name);
std::optional<EffectType> effectNamed(std::string_view name);
// An away choice by its stored name ("off") or as the window shows it ("Turn
// off"), the same way.
std::optional<WhenAway> whenAwayNamed(std::string_view name);

} // namespace lumenkey
