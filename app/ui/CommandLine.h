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
};

} // namespace lumenkey
