#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/ModeTypes.h"
#include "app/settings/PreferencesRows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumenkey {

// Every setting as the session-bus service and its command-line client see it:
// the stored key, its type, the mode it belongs to and the range the preferences
// window offers. Reads and writes go through the same EffectSettings calls as
// the menu and the preferences window, so they store the same values and
// announce the same changes.
struct SettingInfo {
    enum class Kind { text, number, integer };

    std::string_view key;
    Kind kind = Kind::number;
    std::string_view mode;   // display name of its background or effect; "" for a selection; "General"
    std::string_view label;  // the preferences row, or "Background" / "Effect" / "When away"
    const SliderRowSpec* row = nullptr;  // range of a number; null for a selection

    bool isSelection() const { return kind == Kind::text; }
};

using SettingValue = std::variant<std::string, double, int64_t>;

// The two selections, every tunable by mode in menu order, then the general
// settings (brightness, whenAway).
const std::vector<SettingInfo>& allSettings();
const SettingInfo* findSetting(std::string_view key);

// The value as the bus reports it: a number stored out of its range (a file
// edited by hand) reads as the nearest end of the range it lists, which is
// also what the preferences slider shows.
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
// number in the preferences window's range. Nothing is stored on an error.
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
