#include "app/shell/LoginItem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

namespace {

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

std::string selfExecutable() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        return "lumenkey";
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

std::string errnoText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// mkdir -p, 0700 for directories we create (they live in the user's config).
std::optional<std::string> makeDirectories(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            if (partial.empty()) {
                partial = "/";
            }
            continue;
        }
        if (!partial.empty() && partial.back() != '/') {
            partial += '/';
        }
        partial += part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return errnoText("cannot create directory", partial, errno);
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "cannot create directory " + path + ": " + std::strerror(ENOTDIR);
    }
    return std::nullopt;
}

// Quoting rules of the desktop entry Exec key: a quoted argument escapes
// ", `, $ and \ with a backslash, and every backslash of the value is doubled
// once more by the string escaping of the file format; % starts a field code.
std::string quoteExec(const std::string& path) {
    // For example, /opt/a$b becomes "/opt/a\\$b" with the quotes included: one backslash for the
    // quoting, doubled for the file format.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            // A backslash in the path comes out as four: escaped to two by the quoting, then each
            // doubled by the file format.
            out += c == '\\' ? "\\\\\\\\" : std::string("\\\\") + c;
        } else if (c == '%') {
            out += "%%";  // a lone % would start a field code
        } else if (c == '\n' || c == '\r') {
            // A line break would end the Exec value and let the rest of the path be read as
            // another line of the entry.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool isHidden(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1'000'000) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    std::stringstream lines(text);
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

std::string LoginItem::entryPath() const { return configHome() + "/autostart/lumenkey.desktop"; }

bool LoginItem::isEnabled() const {
    const std::string path = entryPath();
    struct stat st {};
    // An empty path makes stat fail, so without a configuration folder the item is off. stat
    // follows symbolic links: a link to a regular file counts, a folder of that name does not.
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
    const std::string directory = path.substr(0, path.rfind('/'));
    if (auto error = makeDirectories(directory)) {
        return error;
    }
    // Written beside the entry and renamed over it, so a desktop reading the
    // autostart folder never sees half a file.
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errnoText("cannot write", temp, errno);
    }
    const std::string text = desktopEntry();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return errnoText("cannot write", temp, err);
        }
        written += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return errnoText("cannot write", temp, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return errnoText("cannot install", path, err);
    }
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregisterItem() {
    const std::string path = entryPath();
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
