#include "app/settings/SettingsFileCopy.h"

#include "app/settings/JsonFileDefaultsStore.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

nlohmann::json readSettingsFileCopy(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO put there cannot hold the start-up.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nlohmann::json::object();
    }
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxSettingsCopyBytes) {
        char buffer[8192];
        ssize_t n = 0;
        while (text.size() <= kMaxSettingsCopyBytes && (n = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (text.size() > kMaxSettingsCopyBytes) {
        return nlohmann::json::object();
    }
    ParsedSettings parsed = parseSettingsText(text);
    return parsed.object ? std::move(*parsed.object) : nlohmann::json::object();
}

} // namespace lumenkey
