/*
 * Turns the argument list into flags and supplies the texts for help and for a wrong command line.
 * parse neither prints nor exits: flags and error come back together, and the caller decides what
 * to act on first.
 */
#include "app/shell/CommandLine.h"

namespace lumenkey {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    // Scanning goes on after an unknown argument: "--foo", "--headless", "--bar" gives headless
    // true and the error "unknown argument: --foo".
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--version" || argument == "-v") {
            line.version = true;
        } else if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--virtual-keyboard") {
            line.virtualKeyboard = true;
        } else if (argument == "--doctor") {
            line.doctor = true;
        } else if (line.error.empty()) {
            // Only the first unknown argument is kept, since a later one finds error already set.
            line.error = "unknown argument: " + argument;
        }
    }
    return line;
}

std::string CommandLine::usageError(const std::string& error) {
    // Ends with a newline, so it can be printed as it is.
    return "lumenkey: " + error + "\nTry 'lumenkey --help' for the options.\n";
}

std::string CommandLine::usage() {
    // Written by hand, apart from parse: an option added, renamed or removed there has to be
    // changed here too.
    return "Usage: lumenkey [--headless] [--virtual-keyboard] [--doctor]\n"
           "\n"
           "Per-key lighting for the Razer Ornata Chroma V2 keyboard (USB 1532:025D),\n"
           "run from the system tray.\n"
           "\n"
           "Options:\n"
           "  --headless          run without tray icon and windows; status changes go to\n"
           "                      the log, SIGINT/SIGTERM stop the lighting and quit\n"
           "  --virtual-keyboard  drive an emulated keyboard instead of the USB one and show\n"
           "                      its lights in a window (or in the terminal without a display)\n"
           "  --doctor            check keyboard access, key capture, tray and settings; print\n"
           "                      the fix for each failed check; exit 0 when the lighting can\n"
           "                      work, 1 when it cannot. Changes nothing\n"
           "  -h, --help          show this help and exit\n"
           "  -v, --version       show the version and exit\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/lumenkey/settings.json (default ~/.config/lumenkey).\n"
           "Keyboard and key-capture access: /usr/share/doc/lumenkey/permissions.md\n"
           "(share/doc/lumenkey under another install prefix, e.g. /usr/local).\n";
}

} // namespace lumenkey
