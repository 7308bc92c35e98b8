#include "app/settings/SettingsFileWatch.h"

#include "app/settings/SettingsFile.h"
#include "platform/linux/InotifyEvents.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// In the folder: the file closed after writing, created (a folder, a FIFO, a
// link or a file put there), renamed in or out, deleted, its mode changed.
// Never a file half written on its own: the quiet period waits for its close.
constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
// The folder itself gone, or its name made again in the folder that holds it.
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

} // namespace

std::unique_ptr<SettingsFileWatch> SettingsFileWatch::start(const std::filesystem::path& path, MainQueue& mainQueue,
                                                            std::function<void()> onChange, std::string& problem) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    std::vector<std::filesystem::path> files{path};
    if (const auto target = settingsWriteTarget(path); target && *target != path) {
        files.push_back(*target);
    }
    std::vector<Folder> folders;
    for (const auto& file : files) {
        folders.push_back(Folder{file.parent_path(), file.filename().string()});
    }
    std::unique_ptr<SettingsFileWatch> watch(new SettingsFileWatch(fd, mainQueue, std::move(folders), std::move(onChange)));
    for (Folder& folder : watch->folders_) {
        folder.parentWd = inotify_add_watch(fd, folder.path.parent_path().c_str(), kParentEvents | IN_ONLYDIR);
        if (!watch->watchFolder(folder)) {
            problem = folder.path.string() + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    SettingsFileWatch* self = watch.get();
    watch->watch_ = mainQueue.watchReadable(fd, [self] { self->readEvents(); });
    return watch;
}

SettingsFileWatch::SettingsFileWatch(int fd, MainQueue& mainQueue, std::vector<Folder> folders,
                                     std::function<void()> onChange)
    : fd_(fd), mainQueue_(mainQueue), folders_(std::move(folders)), onChange_(std::move(onChange)) {}

SettingsFileWatch::~SettingsFileWatch() {
    // The registration goes first: its callback holds a raw pointer to this object, and the loop
    // must not keep polling a closed descriptor.
    watch_.reset();
    close(fd_);
}

bool SettingsFileWatch::watchFolder(Folder& folder) {
    folder.wd = inotify_add_watch(fd_, folder.path.c_str(), kFileEvents | kFolderGone | IN_ONLYDIR);
    return folder.wd >= 0;
}

void SettingsFileWatch::readEvents() {
    // Everything queued now counts as one change.
    bool changedNow = false;
    bool rewatch = false;
    linux_platform::readInotifyEvents(fd_, [&](const inotify_event& event, std::string_view name) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            changedNow = rewatch = true;
            return;
        }
        for (Folder& folder : folders_) {
            if (event.wd == folder.wd) {
                if ((event.mask & kFolderGone) != 0 && name.empty()) {
                    folder.wd = -1;  // the folder went: its watch with it
                    changedNow = true;
                } else if (name == folder.name) {
                    changedNow = true;
                }
            }
            if (event.wd == folder.parentWd && name == folder.path.filename().string()) {
                // Made again (or moved back): watch the new folder, whose file may be there already.
                changedNow = rewatch = true;
            }
        }
    });
    if (rewatch) {
        for (Folder& folder : folders_) {
            // A folder still watched answers with the watch it has.
            (void)watchFolder(folder);
        }
    }
    if (changedNow) {
        changed();
    }
}

void SettingsFileWatch::changed() {
    const uint64_t number = ++*lastChange_;
    std::weak_ptr<uint64_t> last = lastChange_;
    mainQueue_.postAfter(kQuietSeconds, [this, last, number] {
        const auto alive = last.lock();
        // Gone with the watch, or another change came since: nothing to do yet.
        if (alive && *alive == number && onChange_) {
            onChange_();
        }
    });
}

} // namespace lumenkey
