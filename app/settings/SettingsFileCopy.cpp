/*
 * Chains the bounded file read to the tolerant parser and falls back to an empty object, so a
 * missing file and a broken one look alike here.
 */
#include "app/settings/SettingsFileCopy.h"

#include "app/settings/SettingsFile.h"
#include "app/settings/SettingsText.h"

namespace lumenkey {

nlohmann::json readSettingsFileCopy(const std::filesystem::path& path) {
    SettingsFileRead read = readSettingsFile(path);
    if (read.outcome != SettingsFileRead::Outcome::read) {
        return nlohmann::json::object();
    }
    ParsedSettings parsed = parseSettingsText(read.text);
    return parsed.object ? std::move(*parsed.object) : nlohmann::json::object();
}

} // namespace lumenkey
