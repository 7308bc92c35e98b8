#include "app/settings/SettingsTable.h"

namespace lumenkey::setting {

const Row* findRow(std::string_view key) {
    for (const Row& row : kRows) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

std::string_view sectionName(const Section& section) {
    switch (section.kind) {
    case Section::Kind::selection: return "";
    case Section::Kind::general: return "General";
    case Section::Kind::background:
        return BackgroundType(static_cast<BackgroundType::Case>(section.mode)).displayName();
    case Section::Kind::effect: return EffectType(static_cast<EffectType::Case>(section.mode)).displayName();
    }
    return "";
}

} // namespace lumenkey::setting
