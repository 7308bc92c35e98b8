#include "app/client/CtlCommandLine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

namespace lumenkey::ctl {

namespace {

constexpr const char* kProfileUsage =
    "profile [list] | profile save|use|delete NAME | profile rename OLD NEW | profile next |\n"
    "       profile bind APP NAME | profile unbind APP | profile rules";

// What `profile` does, and how many names it takes before the last one (whose
// words are joined, so that "profile use Late Night" needs no quotes).
struct ProfileAction {
    size_t leading;  // names before the last
    bool last;       // takes a last name
};
const std::map<std::string, ProfileAction>& profileActions() {
    static const std::map<std::string, ProfileAction> table{
        {"list", {0, false}},  {"save", {0, true}}, {"use", {0, true}},    {"delete", {0, true}},
        {"rename", {1, true}}, {"next", {0, false}}, {"bind", {1, true}}, {"unbind", {0, true}},
        {"rules", {0, false}},
    };
    return table;
}

// `rest`: the words after "profile".
std::optional<std::vector<std::string>> profileArguments(std::vector<std::string> rest) {
    if (rest.empty()) {
        return std::vector<std::string>{"list"};
    }
    const auto found = profileActions().find(rest[0]);
    if (found == profileActions().end()) {
        return std::nullopt;
    }
    const ProfileAction& action = found->second;
    const size_t names = rest.size() - 1;
    if (!action.last) {
        return names == 0 ? std::optional(rest) : std::nullopt;
    }
    // rename takes two names of one word each, or quoted ones.
    if (names < action.leading + 1 || (rest[0] == "rename" && names != 2)) {
        return std::nullopt;
    }
    std::string last;
    for (size_t i = 1 + action.leading; i < rest.size(); ++i) {
        last += (last.empty() ? "" : " ") + rest[i];
    }
    rest.resize(1 + action.leading);
    rest.push_back(last);
    return rest;
}

struct Subcommand {
    CtlCommand::Kind kind;
    size_t minArguments;
    size_t maxArguments;  // SIZE_MAX: the rest are words of one name
    const char* usage;
};

const std::map<std::string, Subcommand>& subcommands() {
    static const std::map<std::string, Subcommand> table{
        {"status", {CtlCommand::Kind::status, 0, 0, "status"}},
        {"start", {CtlCommand::Kind::start, 0, 0, "start"}},
        {"stop", {CtlCommand::Kind::stop, 0, 0, "stop"}},
        {"test", {CtlCommand::Kind::test, 0, 0, "test"}},
        {"background", {CtlCommand::Kind::background, 1, SIZE_MAX, "background NAME"}},
        {"effect", {CtlCommand::Kind::effect, 1, SIZE_MAX, "effect NAME"}},
        {"get", {CtlCommand::Kind::get, 1, 1, "get KEY"}},
        {"set", {CtlCommand::Kind::set, 2, 2, "set KEY VALUE"}},
        {"list", {CtlCommand::Kind::list, 0, 0, "list"}},
        {"preferences", {CtlCommand::Kind::preferences, 0, 1, "preferences [background|effect]"}},
        {"quit", {CtlCommand::Kind::quit, 0, 0, "quit"}},
        {"keys", {CtlCommand::Kind::keysShow, 0, SIZE_MAX, "keys [set COLOR KEY...|clear [KEY...]|names|paint]"}},
        {"live", {CtlCommand::Kind::live, 2, SIZE_MAX, "live COLOR KEY... [--for SECONDS]"}},
        {"profile", {CtlCommand::Kind::profile, 0, SIZE_MAX, kProfileUsage}},
        {"help", {CtlCommand::Kind::help, 0, 0, "help"}},
    };
    return table;
}

// keys, keys set COLOR KEY..., keys clear [KEY...], keys names, keys paint.
CtlParse& keysCommand(const std::vector<std::string>& rest, const char* usage, CtlParse& result) {
    using Kind = CtlCommand::Kind;
    const std::string which = rest.empty() ? "" : rest[0];
    const std::vector<std::string> after(rest.empty() ? rest.end() : rest.begin() + 1, rest.end());
    const bool fits = which.empty() || (which == "set" && after.size() >= 2) || which == "clear" ||
                      ((which == "names" || which == "paint") && after.empty());
    if (!fits) {
        result.error = std::string("usage: lumenkeyctl ") + usage;
        return result;
    }
    const Kind kind = which.empty()        ? Kind::keysShow
                      : which == "set"     ? Kind::keysSet
                      : which == "clear"   ? Kind::keysClear
                      : which == "names"   ? Kind::keysNames
                                           : Kind::keysPaint;
    result.command = CtlCommand{kind, after, std::nullopt};
    return result;
}

} // namespace

CtlParse parseCtlArguments(const std::vector<std::string>& arguments) {
    CtlParse result;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--for" && !words.empty() && words[0] == "live") {
            const TypedValue seconds = i + 1 < arguments.size() ? typedValueOf(arguments[i + 1]) : TypedValue{};
            const double value = seconds.kind == TypedValue::Kind::integer  ? static_cast<double>(seconds.integer)
                                 : seconds.kind == TypedValue::Kind::number ? seconds.number
                                                                            : 0;
            if (!(value > 0)) {
                result.error = "--for takes a number of seconds greater than 0";
                return result;
            }
            result.forSeconds = value;
            ++i;
            continue;
        }
        if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            result.command = CtlCommand{CtlCommand::Kind::help, {}, std::nullopt};
            return result;
        }
        if (!optionsEnded && (argument == "--version" || argument == "-v")) {
            result.command = CtlCommand{CtlCommand::Kind::version, {}, std::nullopt};
            return result;
        }
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-' &&
                   !(std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.')) {
            // "-1" is a value, not an option.
            result.error = "unknown option: " + argument;
            return result;
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) {
        result.error = "no command given";
        return result;
    }
    const auto found = subcommands().find(words[0]);
    if (found == subcommands().end()) {
        result.error = "unknown command: " + words[0];
        return result;
    }
    const Subcommand& sub = found->second;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (rest.size() < sub.minArguments || (sub.maxArguments != SIZE_MAX && rest.size() > sub.maxArguments)) {
        result.error = std::string("usage: lumenkeyctl ") + sub.usage;
        return result;
    }
    if (sub.kind == CtlCommand::Kind::preferences && !rest.empty() && rest[0] != "background" && rest[0] != "effect") {
        result.error = "usage: lumenkeyctl " + std::string(sub.usage);
        return result;
    }
    if (sub.kind == CtlCommand::Kind::keysShow) {
        return keysCommand(rest, sub.usage, result);
    }
    if (sub.kind == CtlCommand::Kind::live) {
        result.command = CtlCommand{sub.kind, rest, result.forSeconds};
        return result;
    }
    if (sub.kind == CtlCommand::Kind::profile) {
        auto profile = profileArguments(rest);
        if (!profile) {
            result.error = std::string("usage: lumenkeyctl ") + sub.usage;
            return result;
        }
        result.command = CtlCommand{sub.kind, *profile, std::nullopt};
        return result;
    }
    if (sub.maxArguments == SIZE_MAX) {
        // "background Breathing Gradient" works without quotes.
        std::string name;
        for (const std::string& word : rest) {
            name += (name.empty() ? "" : " ") + word;
        }
        rest = {name};
    }
    result.command = CtlCommand{sub.kind, rest, std::nullopt};
    return result;
}

// Tries the narrowest reading first: "30" becomes an integer, "0.4" a number, and "off" stays
// text. The original text is kept in every case.
TypedValue typedValueOf(const std::string& text) {
    TypedValue value;
    value.text = text;
    const char* begin = text.data();
    const char* end = begin + text.size();
    long long whole = 0;
    // Requiring ptr == end rejects a partly read text such as "30px". from_chars ignores the
    // locale and accepts neither leading blanks nor a plus sign, so "+5" ends as text. A whole
    // number too large for long long fails here with a range error and is tried as a double next.
    if (auto [ptr, ec] = std::from_chars(begin, end, whole); ec == std::errc() && ptr == end && !text.empty()) {
        value.kind = TypedValue::Kind::integer;
        value.integer = whole;
        return value;
    }
    double number = 0;
    // from_chars also accepts "inf" and "nan"; the finite check leaves those as text.
    if (auto [ptr, ec] = std::from_chars(begin, end, number); ec == std::errc() && ptr == end && !text.empty() &&
                                                                 std::isfinite(number)) {
        value.kind = TypedValue::Kind::number;
        value.number = number;
    }
    return value;
}

std::string ctlUsage() {
    return "Usage: lumenkeyctl COMMAND [ARGUMENTS]\n"
           "\n"
           "Controls the running Lumenkey over the session bus.\n"
           "\n"
           "Commands:\n"
           "  status                 state, status message, background, effect, whether\n"
           "                         you are away, keyboards and key capture\n"
           "  start                  start the lighting\n"
           "  stop                   stop the lighting (the keyboard shows its own effect)\n"
           "  test                   fire the test effect\n"
           "  background NAME        select a background: off, gradient, breathingGradient,\n"
           "                         breathingColor, solidColor, audioSpectrum (or as the\n"
           "                         menu shows them, e.g. \"Breathing Gradient\")\n"
           "  effect NAME            select a key-press effect: None, Ripple, Centipede,\n"
           "                         AlphaStick, AlphaSplat\n"
           "  get KEY                print one setting by its stored key, e.g. rippleSpeed\n"
           "  set KEY VALUE          store one setting, e.g. set rippleSpeed 30,\n"
           "                         set brightness 0.4, set whenAway off\n"
           "  list                   every setting with its value, default and range\n"
           "  preferences [background|effect]\n"
           "                         open the preferences window (needs a display)\n"
           "  keys                   the painted keys and their colours\n"
           "  keys set COLOR KEY...  paint keys, e.g. keys set '#ff0000' W A S D; a KEY may\n"
           "                         be a group: letters, digits, fkeys, arrows, numpad,\n"
           "                         modifiers, all\n"
           "  keys clear [KEY...]    clear those keys (none named: every key)\n"
           "  keys names             every key's name with its legend and group\n"
           "  keys paint             open the Key Colors window (needs a display)\n"
           "  live COLOR KEY... [--for SECONDS]\n"
           "                         light keys over everything until Ctrl+C or the time is\n"
           "                         up; nothing is stored\n"
           "  quit                   quit Lumenkey; returns once it has ended\n"
           "  profile [list]         the saved profiles; * marks the one in use\n"
           "  profile save NAME      keep the current lighting as the profile NAME\n"
           "  profile use NAME       put the profile NAME in use\n"
           "  profile delete NAME    delete the profile NAME\n"
           "  profile rename OLD NEW rename a profile\n"
           "  profile next           put the next profile in use (for a key binding)\n"
           "  profile bind APP NAME  use the profile NAME while the application APP is in\n"
           "                         front (X11 and sway)\n"
           "  profile unbind APP     remove the rule for APP\n"
           "  profile rules          the rules, one per line: APP, then the profile\n"
           "\n"
           "Options:\n"
           "  -h, --help             show this help and exit\n"
           "  -v, --version          show the version and exit\n"
           "\n"
           "Exit status: 0 done, 1 failed (also when Lumenkey is not running), 2 bad usage.\n"
           "The bus interface: /usr/share/doc/lumenkey/dbus-interface.md\n";
}

} // namespace lumenkey::ctl
