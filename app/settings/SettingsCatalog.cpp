#include "app/settings/SettingsCatalog.h"

#include "app/settings/StructuredValue.h"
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
    if (const auto* json = std::get_if<nlohmann::json>(&value)) {
        return json->is_array() ? "a list" : json->is_object() ? "a map" : "a structured value";
    }
    return std::holds_alternative<double>(value) ? "a fractional number" : "a whole number";
}

SettingInfo::Kind kindOf(setting::Type type) {
    switch (type) {
    case setting::Type::text: return SettingInfo::Kind::text;
    case setting::Type::number: return SettingInfo::Kind::number;
    case setting::Type::integer: return SettingInfo::Kind::integer;
    case setting::Type::map: return SettingInfo::Kind::map;
    case setting::Type::list: return SettingInfo::Kind::list;
    }
    return SettingInfo::Kind::number;
}

// The slider of every number and integer row, by row index.
const SliderRowSpec* sliderOf(const setting::Row& row) {
    static const auto sliders = [] {
        std::vector<std::optional<SliderRowSpec>> out(setting::kRowCount);
        for (const setting::Row& r : setting::kRows) {
            if (r.type == setting::Type::number || r.type == setting::Type::integer) {
                out[setting::indexOf(r)].emplace(r);
            }
        }
        return out;
    }();
    const auto& slider = sliders[setting::indexOf(row)];
    return slider ? &*slider : nullptr;
}

// A structured value that the row takes whole; otherwise what is wrong with it.
std::optional<std::string> shapeProblem(const setting::Row& row, const nlohmann::json& value) {
    std::vector<std::string> problems;
    (void)wellShaped(row, value, problems);
    if (problems.empty()) {
        return std::nullopt;
    }
    return problems.front();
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

const std::vector<SettingInfo>& allSettings() {
    static const std::vector<SettingInfo> all = [] {
        std::vector<SettingInfo> out;
        for (const setting::Row& row : setting::kRows) {
            out.push_back(SettingInfo{row.key, kindOf(row.type), setting::sectionName(row.section), row.label,
                                      sliderOf(row), &row});
        }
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
    const setting::Row& row = *info.definition;
    const size_t index = setting::indexOf(row);
    switch (row.type) {
    case setting::Type::text: {
        const std::string stored = settings.readText(setting::Text::at(index));
        switch (row.choices) {
        case setting::Choices::background: return std::string(BackgroundType::fromStored(stored).rawValue());
        case setting::Choices::effect: return std::string(EffectType::fromStored(stored).rawValue());
        case setting::Choices::whenAway: return std::string(rawValue(whenAwayFromStored(stored)));
        case setting::Choices::none: return stored;
        }
        return stored;
    }
    case setting::Type::number: return settings.readDouble(setting::Double::at(index));
    case setting::Type::integer: return settings.readInteger(setting::Integer::at(index));
    case setting::Type::map:
    case setting::Type::list: return *settings.structured(row);
    }
    return std::string();
}

SettingValue defaultValue(const SettingInfo& info) {
    const setting::Row& row = *info.definition;
    switch (row.type) {
    case setting::Type::text: return std::string(row.textDefault);
    case setting::Type::number: return row.numberDefault;
    case setting::Type::integer: return static_cast<int64_t>(row.numberDefault);
    case setting::Type::map: return nlohmann::json::object();
    case setting::Type::list: return nlohmann::json::array();
    }
    return std::string();
}

std::vector<std::string_view> choicesOf(const SettingInfo& info) {
    std::vector<std::string_view> out;
    for (const ChoiceRowSpec::Choice& choice : choicesFor(info.definition->choices)) {
        out.push_back(choice.stored);
    }
    return out;
}

std::optional<SettingWriteError> writeSetting(EffectSettings& settings, const SettingInfo& info,
                                              const SettingValue& value) {
    using Kind = SettingWriteError::Kind;
    const std::string key(info.key);
    const setting::Row& definition = *info.definition;
    const size_t index = setting::indexOf(definition);
    if (info.isStructured()) {
        const auto* json = std::get_if<nlohmann::json>(&value);
        const bool isMap = info.kind == SettingInfo::Kind::map;
        const char* wanted = isMap ? "a map" : "a list";
        if (json == nullptr || (isMap ? !json->is_object() : !json->is_array())) {
            return SettingWriteError{Kind::wrongType, key + " takes " + wanted + "; got " + kindName(value)};
        }
        if (const auto problem = shapeProblem(definition, *json)) {
            return SettingWriteError{Kind::invalidValue, *problem};
        }
        settings.writeStructured(definition, *json);
        return std::nullopt;
    }
    if (definition.choices == setting::Choices::whenAway) {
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
        const bool background = definition.choices == setting::Choices::background;
        const std::string names = background ? namesOf<BackgroundType>() : namesOf<EffectType>();
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return SettingWriteError{Kind::wrongType, key + " takes a string, one of: " + names + "; got " + kindName(value)};
        }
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
        if (whole == nullptr) {
            return SettingWriteError{Kind::wrongType, key + " takes a whole number from " + range + "; got " + kindName(value)};
        }
        if (static_cast<double>(*whole) < row.minimum || static_cast<double>(*whole) > row.maximum) {
            return SettingWriteError{Kind::invalidValue, key + " takes a whole number from " + range + "; got " +
                                                             std::to_string(*whole)};
        }
        settings.writeInteger(setting::Integer::at(index), *whole);
        return std::nullopt;
    }

    double number = 0;
    if (const auto* d = std::get_if<double>(&value)) {
        number = *d;
    } else if (const auto* whole = std::get_if<int64_t>(&value)) {
        number = static_cast<double>(*whole);
    } else {
        return SettingWriteError{Kind::wrongType, key + " takes a number from " + range + "; got " + kindName(value)};
    }
    if (!std::isfinite(number) || number < row.minimum || number > row.maximum) {
        return SettingWriteError{Kind::invalidValue, key + " takes a number from " + range + "; got " +
                                                         strprintf("%g", number)};
    }
    settings.writeDouble(setting::Double::at(index), number);
    return std::nullopt;
}

} // namespace lumenkey
