#pragma once

#include "platform/MainQueue.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// Tells, on the main loop, that the profiles folder changed: a profile copied
// in, saved, removed or renamed by anyone, the folder itself made, removed or
// made again (and so the folders above it). A burst of changes (an editor's save, a copy of many files) is
// told once, after a quiet moment, so a file is looked at once its writer is
// done with it.
class ProfileFolderWatch {
public:
    // Null when inotify cannot be had.
    static std::unique_ptr<ProfileFolderWatch> start(const std::filesystem::path& folder, MainQueue& mainQueue,
                                                     std::function<void()> changed);
    ~ProfileFolderWatch();
    ProfileFolderWatch(const ProfileFolderWatch&) = delete;
    ProfileFolderWatch& operator=(const ProfileFolderWatch&) = delete;

    // How long the folder stays quiet before a change is told.
    static constexpr double kQuietSeconds = 0.2;

private:
    ProfileFolderWatch(UniqueFd inotify, std::filesystem::path folder, MainQueue& mainQueue,
                       std::function<void()> changed);
    void watchFolders();
    void readEvents();

    UniqueFd inotify_;
    std::filesystem::path folder_;
    MainQueue& mainQueue_;
    std::function<void()> changed_;
    // The folders above the profiles folder that are watched for it (or a
    // folder on the way to it) being made, moved or removed: watch
    // descriptor and the name that matters in it.
    struct Ancestor {
        int watch = -1;
        std::string child;
    };
    std::vector<Ancestor> ancestors_;
    std::unique_ptr<Cancellable> readable_;
    std::unique_ptr<Cancellable> quiet_;
};

} // namespace lumenkey
