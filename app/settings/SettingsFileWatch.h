#pragma once

#include "platform/MainQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// Notices, on the main loop, when the settings file is replaced, written,
// moved away or deleted by anyone: an editor's save by rename as well as a
// write in place. Watches the folder (inotify), so the watch outlives every
// replacement of the file; when the path is a symbolic link, the folder of
// the file it leads to as well. A file being written is only looked at once
// it is closed. The folder must exist when the watch starts.
class SettingsFileWatch {
public:
    // Null, with `problem` saying why, when the folder cannot be watched.
    static std::unique_ptr<SettingsFileWatch> start(const std::filesystem::path& path, MainQueue& mainQueue,
                                                    std::function<void()> onChange, std::string& problem);
    ~SettingsFileWatch();
    SettingsFileWatch(const SettingsFileWatch&) = delete;
    SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;

private:
    SettingsFileWatch(int fd, std::vector<std::string> names, std::function<void()> onChange);
    void readEvents();

    int fd_;
    std::vector<std::string> names_;  // the file names that count, in any watched folder
    std::function<void()> onChange_;
    std::unique_ptr<Cancellable> watch_;
};

} // namespace lumenkey
