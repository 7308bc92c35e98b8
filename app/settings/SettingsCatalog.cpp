/*
 * Lists every setting with its type and range, and reads, checks and writes values through that
 * list. The catalog is built once from the rows of the preferences window, so both share the same
 * limits. A caller finds an entry with findSetting() and passes it to readSetting(),
 * defaultValue(), choicesOf() or writeSetting(). Text settings have no row and are told apart by
 * key, so each function deals with them before it touches `row`. Reading pulls a stored number
 * into range, while writing refuses one outside it.
 */
#include "app/settings/SettingsCatalog.h"

#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lumenkey {

namespace {

// Reduces a name to the form in which names are compared: "Breathing Gradient",
// "breathing-gradient" and "breathingGradient" all become "breathinggradient".
std::string normalized(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c != ' ' && c != '-' && c != '_') {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which a plain char can hold for non-ASCII bytes.
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Unlike fromStored(), this has no fallback, so a mistyped name can be reported. The two also
// differ on "Solid Color": here it matches the display name of solidColor, while fromStored()
// reads it as breathingColor.
template <typename Mode>
std::optional<Mode> modeNamed(std::string_view name) {
    const std::string wanted = normalized(name);
    for (Mode mode : Mode::allCases()) {
        if (wanted == normalized(mode.rawValue()) || wanted == normalized(mode.displayName())) {
            return mode;
        }
    }
    return std::nullopt;
}

// Lists the accepted names for error messages, as in: off ("Off"), gradient ("Gradient"). The
// effects have equal raw and display names, so theirs appear once.
template <typename Mode>
std::string namesOf() {
    std::string out;
    for (Mode mode : Mode::allCases()) {
        out += (out.empty() ? "" : ", ") + std::string(mode.rawValue());
        if (mode.displayName() != mode.rawValue()) {
            out += " (\"" + std::string(mode.displayName()) + "\")";
        }
    }
    return out;
}

// Each entry points at a row inside the static vectors of rowsFor(); the loop variable must stay a
// reference, or &row would point at a copy that is gone after the iteration.
template <typename Mode>
void addRows(std::vector<SettingInfo>& out) {
    for (Mode mode : Mode::allCases()) {
        for (const SliderRowSpec& row : rowsFor(mode)) {
            out.push_back(SettingInfo{row.key(), row.isInteger() ? SettingInfo::Kind::integer : SettingInfo::Kind::number,
                                      mode.displayName(), row.label, &row});
        }
    }
}

constexpr std::string_view kGeneral = "General";

std::string whenAwayNames() {
    std::string out;
    for (WhenAway choice : kAllWhenAway) {
        out += (out.empty() ? "" : ", ") + std::string(rawValue(choice)) + " (\"" + std::string(displayName(choice)) + "\")";
    }
    return out;
}

std::string kindName(const SettingValue& value) {
    if (std::holds_alternative<std::string>(value)) {
        return "a string";
    }
    return std::holds_alternative<double>(value) ? "a fractional number" : "a whole number";
}

} // namespace

std::optional<BackgroundType> backgroundNamed(std::string_view name) { return modeNamed<BackgroundType>(name); }

std::optional<EffectType> effectNamed(std::string_view name) { return modeNamed<EffectType>(name); }

std::optional<WhenAway> whenAwayNamed(std::string_view name) {
    const std::string wanted = normalized(name);
    for (WhenAway choice : kAllWhenAway) {
        if (wanted == normalized(rawValue(choice)) || wanted == normalized(displayName(choice))) {
            return choice;
        }
    }
    return std::nullopt;
}

// Built by the lambda on the first call and unchanged afterwards, so pointers to its entries stay
// valid. The text settings pass a null row; every other entry has one.
const std::vector<SettingInfo>& allSettings() {
    static const std::vector<SettingInfo> all = [] {
        std::vector<SettingInfo> out{
            SettingInfo{setting::backgroundType.key, SettingInfo::Kind::text, "", "Background", nullptr},
            SettingInfo{setting::effectType.key, SettingInfo::Kind::text, "", "Effect", nullptr},
        };
        addRows<BackgroundType>(out);
        addRows<EffectType>(out);
        const SliderRowSpec& brightness = brightnessRow();
        out.push_back(SettingInfo{brightness.key(), SettingInfo::Kind::number, kGeneral, brightness.label, &brightness});
        out.push_back(SettingInfo{setting::whenAway.key, SettingInfo::Kind::text, kGeneral, "When away", nullptr});
        return out;
    }();
    return all;
}

// Compares keys exactly, with no normalizing. Returns null for an unknown key, so callers must
// check before passing the entry on.
const SettingInfo* findSetting(std::string_view key) {
    for (const SettingInfo& info : allSettings()) {
        if (info.key == key) {
            return &info;
        }
    }
    return nullptr;
}

SettingValue readSetting(const EffectSettings& settings, const SettingInfo& info) {
    if (info.key == setting::backgroundType.key) {
        return settings.backgroundType();
    }
    if (info.key == setting::effectType.key) {
        return settings.effectType();
    }
    // Both read as their defaults when the file holds something else.
    if (info.key == setting::whenAway.key) {
        return std::string(rawValue(settings.whenAway()));
    }
    if (info.key == setting::brightness.key) {
        return settings.brightness();
    }
    // The text settings, whose row is null, have all returned above, so the row can be
    // dereferenced.
    const SliderRowSpec& row = *info.row;
    if (info.kind == SettingInfo::Kind::integer) {
        const double stored = static_cast<double>(settings.readInteger(*row.integer));
        // Clamping happens in double, the type of the row's bounds, and before the cast, so the
        // result always fits: a stored body length of 100 reads as 16.
        return static_cast<int64_t>(std::clamp(stored, row.minimum, row.maximum));
    }
    const double stored = settings.readDouble(*row.number);
    // NaN compares false with everything, so clamping could not bring it into range; the default
    // takes its place.
    return std::isnan(stored) ? row.number->defaultValue : std::clamp(stored, row.minimum, row.maximum);
}

// Returns the default as declared with the setting, without clamping it to the row's range.
SettingValue defaultValue(const SettingInfo& info) {
    if (info.key == setting::backgroundType.key) {
        return std::string(setting::backgroundType.defaultValue);
    }
    if (info.key == setting::effectType.key) {
        return std::string(setting::effectType.defaultValue);
    }
    if (info.key == setting::whenAway.key) {
        return std::string(setting::whenAway.defaultValue);
    }
    if (info.kind == SettingInfo::Kind::integer) {
        return info.row->integer->defaultValue;
    }
    return info.row->number->defaultValue;
}

// Empty for a number setting, which has a range instead of choices.
std::vector<std::string_view> choicesOf(const SettingInfo& info) {
    std::vector<std::string_view> out;
    if (info.key == setting::backgroundType.key) {
        for (BackgroundType mode : BackgroundType::allCases()) {
            out.push_back(mode.rawValue());
        }
    } else if (info.key == setting::effectType.key) {
        for (EffectType mode : EffectType::allCases()) {
            out.push_back(mode.rawValue());
        }
    } else if (info.key == setting::whenAway.key) {
        for (WhenAway choice : kAllWhenAway) {
            out.push_back(rawValue(choice));
        }
    }
    return out;
}

std::optional<SettingWriteError> writeSetting(EffectSettings& settings, const SettingInfo& info,
                                              const SettingValue& value) {
    using Kind = SettingWriteError::Kind;
    const std::string key(info.key);
    // Has to come before the isSelection() branch: whenAway is of kind text too, and that branch
    // treats any key other than the background's as the effect.
    if (info.key == setting::whenAway.key) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return SettingWriteError{Kind::wrongType,
                                     key + " takes a string, one of: " + whenAwayNames() + "; got " + kindName(value)};
        }
        if (const auto choice = whenAwayNamed(*text)) {
            settings.setWhenAway(*choice);
            return std::nullopt;
        }
        return SettingWriteError{Kind::invalidValue, key + " takes one of: " + whenAwayNames() + "; got \"" + *text + "\""};
    }
    if (info.isSelection()) {
        // Only the background and effect keys are left here, so one flag tells them apart.
        const bool background = info.key == setting::backgroundType.key;
        const std::string names = background ? namesOf<BackgroundType>() : namesOf<EffectType>();
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return SettingWriteError{Kind::wrongType, key + " takes a string, one of: " + names + "; got " + kindName(value)};
        }
        // A recognised name returns from within its branch; falling through means that no mode
        // matched.
        if (background) {
            if (const auto mode = backgroundNamed(*text)) {
                settings.setBackgroundType(*mode);
                return std::nullopt;
            }
        } else if (const auto mode = effectNamed(*text)) {
            settings.setEffectType(*mode);
            return std::nullopt;
        }
        return SettingWriteError{Kind::invalidValue, key + " takes one of: " + names + "; got \"" + *text + "\""};
    }

    const SliderRowSpec& row = *info.row;
    // Used in each message below; for the body length it reads "2 to 16".
    const std::string range = strprintf("%g to %g", row.minimum, row.maximum);
    if (info.kind == SettingInfo::Kind::integer) {
        const auto* whole = std::get_if<int64_t>(&value);
        // A whole number beyond the 64-bit range can only come as a double: it
        // is out of range, not fractional.
        if (const auto* number = std::get_if<double>(&value);
            number != nullptr && std::isfinite(*number) && std::trunc(*number) == *number &&
            (*number < row.minimum || *number > row.maximum)) {
            return SettingWriteError{Kind::invalidValue,
                                     key + " takes a whole number from " + range + "; got " + strprintf("%.0f", *number)};
        }
        // A double that gets here is fractional, not finite, or whole but within the range. All
        // are the wrong type, so for the body length 5.0 is refused while the integer 5 is stored.
        if (whole == nullptr) {
            return SettingWriteError{Kind::wrongType, key + " takes a whole number from " + range + "; got " + kindName(value)};
        }
        // Both ends belong to the range: a body length of 2 or 16 is stored, 17 is refused.
        if (static_cast<double>(*whole) < row.minimum || static_cast<double>(*whole) > row.maximum) {
            return SettingWriteError{Kind::invalidValue, key + " takes a whole number from " + range + "; got " +
                                                             std::to_string(*whole)};
        }
        settings.writeInteger(*row.integer, *whole);
        return std::nullopt;
    }

    double number = 0;
    if (const auto* d = std::get_if<double>(&value)) {
        number = *d;
    } else if (const auto* whole = std::get_if<int64_t>(&value)) {
        // A whole number is fine for a fractional setting: 1 is stored as 1.0.
        number = static_cast<double>(*whole);
    } else {
        return SettingWriteError{Kind::wrongType, key + " takes a number from " + range + "; got " + kindName(value)};
    }
    // The finite check must stay, because NaN is neither below the minimum nor above the maximum
    // and would pass the range test.
    if (!std::isfinite(number) || number < row.minimum || number > row.maximum) {
        return SettingWriteError{Kind::invalidValue, key + " takes a number from " + range + "; got " +
                                                         strprintf("%g", number)};
    }
    settings.writeDouble(*row.number, number);
    return std::nullopt;
}

} // namespace lumenkey
