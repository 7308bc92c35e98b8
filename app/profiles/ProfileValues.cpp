#include "app/profiles/ProfileValues.h"

#include "app/settings/MemoryDefaultsStore.h"

namespace lumenkey {

bool isProfileSetting(const setting::Row& row) {
    if (row.section.kind != setting::Section::Kind::general) {
        return true;  // the selections and every mode's tunables
    }
    return row.key == "brightness" || row.key == "keyColors";
}

nlohmann::json profileValuesOf(const EffectSettings& settings) {
    nlohmann::json values = nlohmann::json::object();
    for (size_t i = 0; i < setting::kRowCount; ++i) {
        const setting::Row& row = setting::kRows[i];
        if (!isProfileSetting(row)) {
            continue;
        }
        const std::string key(row.key);
        switch (row.type) {
        case setting::Type::text:
            values[key] = settings.readText(setting::Text::at(i));
            break;
        case setting::Type::number:
            values[key] = settings.readDouble(setting::Double::at(i));
            break;
        case setting::Type::integer:
            values[key] = settings.readInteger(setting::Integer::at(i));
            break;
        case setting::Type::map:
        case setting::Type::list:
            values[key] = *settings.structured(row);
            break;
        }
    }
    return values;
}

nlohmann::json profileValuesOf(const nlohmann::json& file) {
    MemoryDefaultsStore store(file);
    const EffectSettings settings(store);
    return profileValuesOf(settings);
}

} // namespace lumenkey
