#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumenkey::ctl {

// What `lumenkeyctl` was asked to do, checked for form only: the running
// program judges names, keys and values.
struct CtlCommand {
    enum class Kind {
        help, version, status, start, stop, test, background, effect, get, set, list, preferences, quit,
        keysShow, keysSet, keysClear, keysNames, keysPaint, live, profile
    };
    Kind kind = Kind::help;
    // background/effect: the name (words joined); get: key; set: key, value;
    // keys set, live: the colour, then the keys; keys clear: the keys (none: all);
    // profile: what to do (list, save, use, delete, rename, next, bind, unbind,
    // rules), then its names (a last name of several words joined).
    std::vector<std::string> arguments;
    // live --for SECONDS: how long the colours are held; none: until stopped.
    std::optional<double> forSeconds;
};

struct CtlParse {
    std::optional<CtlCommand> command;
    std::string error;  // bad usage (exit status 2) when set
    std::optional<double> forSeconds;  // --for, while the words are read
};

CtlParse parseCtlArguments(const std::vector<std::string>& arguments);  // without argv[0]
std::string ctlUsage();

// A value typed on the command line as the bus carries it: a whole number, else
// a number, else the text itself.
struct TypedValue {
    enum class Kind { integer, number, text } kind = Kind::text;
    long long integer = 0;
    double number = 0;
    std::string text;
};
TypedValue typedValueOf(const std::string& text);

} // namespace lumenkey::ctl
