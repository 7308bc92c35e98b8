#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// The program's own command line (Qt's options, such as -platform, are taken
// out by Qt before this sees the arguments).
struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;
    bool virtualKeyboard = false;
    bool doctor = false;
    std::string error;  // non-empty: what was wrong

    static CommandLine parse(const std::vector<std::string>& arguments);  // without argv[0]
    static std::string usage();
    // What a wrong command line prints: the error on one line, then where the
    // usage is; not the whole help, which would bury the error.
    static std::string usageError(const std::string& error);
};

} // namespace lumenkey
