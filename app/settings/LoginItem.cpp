#include "app/settings/LoginItem.h"

#include "app/settings/JsonFileDefaultsStore.h"
#include "app/settings/SettingsFile.h"
#include "platform/Executable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

namespace {

std::string selfExecutable() {
    const std::filesystem::path exe = currentExecutable();
    return exe.empty() ? std::string("lumenkey") : exe.string();
}

std::string errnoText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// Quoting rules of the desktop entry Exec key: a quoted argument escapes
// ", `, $ and \ with a backslash, and every backslash of the value is doubled
// once more by the string escaping of the file format; % starts a field code.
std::string quoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += c == '\\' ? "\\\\\\\\" : std::string("\\\\") + c;
        } else if (c == '%') {
            out += "%%";  // a lone % would start a field code
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool isHidden(const std::string& path) {
    const SettingsFileRead read = readSettingsFile(path);
    if (read.outcome != SettingsFileRead::Outcome::read) {
        return false;
    }
    std::stringstream lines(read.text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t");
            const auto e = s.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") {
            return true;
        }
    }
    return false;
}

} // namespace

LoginItem::LoginItem(std::string executable)
    : executable_(executable.empty() ? selfExecutable() : std::move(executable)) {}

std::string LoginItem::entryPath() const {
    const auto configHome = userConfigHome();
    return configHome ? (*configHome / "autostart" / "lumenkey.desktop").string() : std::string();
}

bool LoginItem::isEnabled() const {
    const std::string path = entryPath();
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !isHidden(path);
}

std::string LoginItem::desktopEntry() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumenkey\n"
           "Comment=Per-key lighting for the Razer keyboard\n"
           "Exec=" + quoteExec(executable_) + "\n"
           "Icon=lumenkey\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LoginItem::registerItem() {
    const std::string path = entryPath();
    if (path.empty()) {
        return std::string("no configuration folder: neither XDG_CONFIG_HOME nor HOME names one");
    }
    // Replaced atomically, so a desktop reading the autostart folder never sees
    // half a file.
    if (const auto failure = replaceFileAtomically(path, desktopEntry())) {
        return failure->error != 0 ? failure->step + ": " + std::strerror(failure->error) : failure->step;
    }
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregisterItem() {
    const std::string path = entryPath();
    if (path.empty()) {
        return std::nullopt;  // no folder, so no entry to remove
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return errnoText("cannot remove", path, errno);
    }
    return std::nullopt;
}

void LoginItem::setEnabled(bool on, std::ostream& out) {
    const auto error = on ? registerItem() : unregisterItem();
    if (error) {
        out << "Launch at login error: " << *error << std::endl;
    }
}

} // namespace lumenkey
