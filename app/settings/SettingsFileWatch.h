#pragma once

#include "platform/MainQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// Notices, on the main loop, when the settings file is replaced, written,
// created, moved away or deleted by anyone: an editor's save by rename as well
// as a write in place. Watches the folder (inotify), so the watch outlives every
// replacement of the file; when the path is a symbolic link, the folder of the
// file it leads to as well. A folder that is deleted (or moved away) and made
// again is watched again, through a watch on the folder that holds it.
//
// `onChange` runs once the folder has been quiet for kQuietSeconds after the
// last event: a file written in place or in two steps is looked at once its
// writer is done, and a burst of saves is one change.
class SettingsFileWatch {
public:
    static constexpr double kQuietSeconds = 0.3;

    // Null, with `problem` saying why, when the folder cannot be watched. The
    // folder must exist when the watch starts.
    static std::unique_ptr<SettingsFileWatch> start(const std::filesystem::path& path, MainQueue& mainQueue,
                                                    std::function<void()> onChange, std::string& problem);
    ~SettingsFileWatch();
    SettingsFileWatch(const SettingsFileWatch&) = delete;
    SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;

private:
    struct Folder {
        std::filesystem::path path;
        std::string name;  // the file's name in it
        int wd = -1;        // of the folder; -1 while it is gone
        int parentWd = -1;  // of the folder that holds it; -1 when that cannot be watched
    };

    SettingsFileWatch(int fd, MainQueue& mainQueue, std::vector<Folder> folders, std::function<void()> onChange);
    bool watchFolder(Folder& folder);
    void readEvents();
    // Starts the quiet period again; onChange_ runs at its end.
    void changed();

    int fd_;
    MainQueue& mainQueue_;
    std::vector<Folder> folders_;
    std::function<void()> onChange_;
    std::shared_ptr<uint64_t> lastChange_ = std::make_shared<uint64_t>(0);  // a posted check that finds
                                                                            // another number does nothing
    std::unique_ptr<Cancellable> watch_;
};

} // namespace lumenkey
