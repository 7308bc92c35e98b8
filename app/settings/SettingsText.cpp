#include "app/settings/SettingsText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string_view>

namespace lumenkey {

namespace {

// Far more levels than any settings file needs, and few enough to write back safely.
constexpr int kMaxSettingsNesting = 256;
// A key is named in the log; a hand-edited one is short, a hostile one is cut.
constexpr size_t kMaxKeyShown = 80;

// The "C" locale for strtod_l: JSON writes its decimal point as '.', whatever
// locale the program runs under.
class CLocale {
public:
    CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~CLocale() {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            freelocale(locale_);
        }
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_;
};

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when the JSON parser would refuse this number token as beyond a double.
bool overflowsDouble(std::string_view token, std::optional<CLocale>& locale) {
    // Fewer than 16 characters without an exponent is below 1e16: always fine.
    if (token.size() < 16 && token.find_first_of("eE") == std::string_view::npos) {
        return false;
    }
    if (!locale) {
        locale.emplace();
    }
    if (locale->get() == static_cast<locale_t>(nullptr)) {
        return false;  // cannot tell; the parser then judges the whole file
    }
    const std::string copy(token);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, locale->get());
    return std::isinf(value);
}

// The text with every number token that overflows a double replaced by null,
// and the top-level keys those numbers stood under. Strings are skipped whole,
// so "1e400" inside a string is left alone. Text that is not JSON comes back
// as it is, for the parser to refuse.
std::string nullOverflowingNumbers(const std::string& text, std::vector<std::string>& ignoredKeys) {
    std::string out;
    size_t copiedUpTo = 0;
    std::optional<CLocale> locale;

    int64_t depth = 0;
    bool topIsObject = false;
    bool expectKey = false;  // at depth 1 of the top object, the next string is a key
    std::string currentKey;

    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const size_t begin = ++i;
            while (i < text.size() && text[i] != '"') {
                i += text[i] == '\\' ? 2 : 1;
            }
            const size_t end = std::min(i, text.size());
            if (depth == 1 && topIsObject && expectKey) {
                currentKey.assign(text, begin, std::min(end - begin, kMaxKeyShown));
                expectKey = false;
            }
            ++i;  // past the closing quote
            continue;
        }
        if (c == '{' || c == '[') {
            if (depth == 0) {
                topIsObject = c == '{';
            }
            ++depth;
            expectKey = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            expectKey = depth == 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t begin = i;
            while (i < text.size() && isNumberChar(text[i])) {
                ++i;
            }
            if (overflowsDouble(std::string_view(text).substr(begin, i - begin), locale)) {
                out.append(text, copiedUpTo, begin - copiedUpTo);
                out += "null";
                copiedUpTo = i;
                const std::string key = depth >= 1 && topIsObject ? currentKey : std::string();
                if (std::find(ignoredKeys.begin(), ignoredKeys.end(), key) == ignoredKeys.end()) {
                    ignoredKeys.push_back(key);
                }
            }
            continue;
        }
        ++i;
    }
    if (copiedUpTo == 0) {
        return text;
    }
    out.append(text, copiedUpTo, std::string::npos);
    return out;
}

} // namespace

ParsedSettings parseSettingsText(const std::string& text) {
    ParsedSettings result;
    const std::string usable = nullOverflowingNumbers(text, result.ignoredKeys);

    // The program writes a flat object. Writing back (or copying) a value nested
    // far deeper than that recurses once per level and would exhaust the stack,
    // so such a file is refused like one that does not parse.
    bool tooDeep = false;
    auto parsed = nlohmann::json::parse(
        usable,
        [&](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
            if (depth > kMaxSettingsNesting) {
                tooDeep = true;
                return false;  // do not keep what lies below
            }
            return true;
        },
        /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        result.problem = "it does not parse as JSON";
    } else if (tooDeep) {
        result.problem = "it is nested too deeply";
    } else if (!parsed.is_object()) {
        result.problem = "it holds no JSON object";
    } else {
        result.object = std::move(parsed);
        return result;
    }
    result.ignoredKeys.clear();  // the whole file is unusable; no key stands alone
    return result;
}

} // namespace lumenkey
