#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// The text of a settings file, judged as the store judges it at start: a JSON
// object, not nested deeper than the store can write back. A number beyond
// the range of a double (say 1e400, written by hand) costs only its own key:
// it reads as null (so the key reads as absent) and the key is named in
// `ignoredKeys`; the rest of the file stands.
struct ParsedSettings {
    std::optional<nlohmann::json> object;  // set when the text is usable
    const char* problem = nullptr;         // otherwise why not, e.g. "it does not parse as JSON"
    std::vector<std::string> ignoredKeys;  // top-level keys that held such a number
};
ParsedSettings parseSettingsText(const std::string& text);

} // namespace lumenkey
