/*
 * Turns inotify events from the settings file's folder into a callback on the main loop. start
 * opens a non-blocking descriptor, adds the folder watches and hands the descriptor to the main
 * queue; readEvents then drains it, filters by file name and calls onChange_.
 */
#include "app/settings/SettingsFileWatch.h"

#include "app/settings/SettingsFile.h"
#include "platform/linux/InotifyEvents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// Closed after writing, renamed in or out, deleted: never a file half written.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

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
    std::vector<std::string> names;
    for (const auto& file : files) {
        // When link and target share a folder, inotify returns the same watch again, so one rename
        // is not reported twice. IN_ONLYDIR makes the call fail on anything but a folder.
        if (inotify_add_watch(fd, file.parent_path().c_str(), kEvents | IN_ONLYDIR) < 0) {
            // Built before close, which may overwrite errno.
            problem = file.parent_path().string() + ": " + std::strerror(errno);
            close(fd);
            return nullptr;
        }
        names.push_back(file.filename().string());
    }
    std::unique_ptr<SettingsFileWatch> watch(new SettingsFileWatch(fd, std::move(names), std::move(onChange)));
    SettingsFileWatch* self = watch.get();
    watch->watch_ = mainQueue.watchReadable(fd, [self] { self->readEvents(); });
    return watch;
}

SettingsFileWatch::SettingsFileWatch(int fd, std::vector<std::string> names, std::function<void()> onChange)
    : fd_(fd), names_(std::move(names)), onChange_(std::move(onChange)) {}

SettingsFileWatch::~SettingsFileWatch() {
    // The registration goes first: its callback holds a raw pointer to this object, and the loop
    // must not keep polling a closed descriptor.
    watch_.reset();
    close(fd_);
}

void SettingsFileWatch::readEvents() {
    // Everything queued now counts as one change.
    bool changed = false;
    linux_platform::readInotifyEvents(fd_, [&](const inotify_event& event, std::string_view name) {
        // An overflow means events were lost, perhaps one about the settings file, so it counts as
        // a change. It carries no name, hence the separate test.
        changed = changed || (event.mask & IN_Q_OVERFLOW) != 0 ||
                  (!name.empty() && std::find(names_.begin(), names_.end(), name) != names_.end());
    });
    if (changed && onChange_) {
        onChange_();
    }
}

} // namespace lumenkey
