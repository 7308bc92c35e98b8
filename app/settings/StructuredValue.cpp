#include "app/settings/StructuredValue.h"

#include <cmath>

namespace lumenkey {

namespace {

// A stored text is cut in messages: a hand-edited one is short, a hostile one is not.
constexpr size_t kMaxShown = 60;

std::string shown(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxShown) {
        text.resize(kMaxShown);
        text += "...";
    }
    return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

bool fitsEntry(setting::Entry entry, const nlohmann::json& value) {
    switch (entry) {
    case setting::Entry::text: return value.is_string();
    case setting::Entry::number: return value.is_number() && std::isfinite(value.get<double>());
    case setting::Entry::color: {
        if (!value.is_string()) {
            return false;
        }
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() != 7 || text[0] != '#') {
            return false;
        }
        for (size_t i = 1; i < text.size(); ++i) {
            if (!isHexDigit(text[i])) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

const char* entryName(setting::Entry entry) {
    switch (entry) {
    case setting::Entry::text: return "a string";
    case setting::Entry::number: return "a number";
    case setting::Entry::color: return "a color \"#rrggbb\"";
    }
    return "a string";
}

nlohmann::json wellShaped(const setting::Row& row, const nlohmann::json& stored, std::vector<std::string>& problems) {
    const std::string key(row.key);
    if (row.type == setting::Type::map) {
        nlohmann::json out = nlohmann::json::object();
        if (!stored.is_object()) {
            problems.push_back(key + " holds " + shown(stored) + ", not an object; it reads as empty");
            return out;
        }
        for (const auto& [name, value] : stored.items()) {
            const bool named = row.nameFits == nullptr || row.nameFits(name);
            if (named && fitsEntry(row.entry, value)) {
                out[name] = value;
                continue;
            }
            const std::string why = named ? std::string("not ") + entryName(row.entry)
                                          : "its name is not " + std::string(row.namesAre);
            problems.push_back(key + ": ignored the entry \"" + shown(nlohmann::json(name)).substr(1) + ": " +
                               shown(value) + ", " + why);
        }
        return out;
    }
    nlohmann::json out = nlohmann::json::array();
    if (!stored.is_array()) {
        problems.push_back(key + " holds " + shown(stored) + ", not a list; it reads as empty");
        return out;
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        const nlohmann::json& record = stored[i];
        const char* why = nullptr;
        std::string field;
        if (!record.is_object()) {
            why = "not an object";
        } else {
            for (const setting::Field& f : row.fields) {
                const auto it = record.find(f.name);
                if (it == record.end() || !fitsEntry(f.entry, *it)) {
                    field = std::string(f.name);
                    why = entryName(f.entry);
                    break;
                }
            }
        }
        if (why == nullptr) {
            out.push_back(record);
        } else if (field.empty()) {
            problems.push_back(key + ": ignored record " + std::to_string(i + 1) + ", " + shown(record) + ": " + why);
        } else {
            problems.push_back(key + ": ignored record " + std::to_string(i + 1) + ", " + shown(record) + ": its \"" +
                               field + "\" must be " + why);
        }
    }
    return out;
}

} // namespace lumenkey
