#include "app/profiles/ProfileFolderWatch.h"

#include "platform/linux/InotifyEvents.h"

#include <sys/inotify.h>

namespace lumenkey {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder above: the profiles folder made, moved in or away.
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

std::unique_ptr<ProfileFolderWatch> ProfileFolderWatch::start(const std::filesystem::path& folder,
                                                              MainQueue& mainQueue, std::function<void()> changed) {
    UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) {
        return nullptr;
    }
    return std::unique_ptr<ProfileFolderWatch>(
        new ProfileFolderWatch(std::move(inotify), folder, mainQueue, std::move(changed)));
}

ProfileFolderWatch::ProfileFolderWatch(UniqueFd inotify, std::filesystem::path folder, MainQueue& mainQueue,
                                       std::function<void()> changed)
    : inotify_(std::move(inotify)), folder_(std::move(folder)), mainQueue_(mainQueue), changed_(std::move(changed)) {
    watchFolders();
    readable_ = mainQueue_.watchReadable(inotify_.get(), [this] { readEvents(); });
}

ProfileFolderWatch::~ProfileFolderWatch() {
    quiet_.reset();
    readable_.reset();
}

// Watches the folder and the one above it, as far as they exist now. Adding a
// watch that is already there returns the same descriptor, so this is called
// again after every change to pick up a folder made since.
void ProfileFolderWatch::watchFolders() {
    folderWatch_ = inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderEvents);
    parentWatch_ = inotify_add_watch(inotify_.get(), folder_.parent_path().c_str(), kParentEvents);
}

void ProfileFolderWatch::readEvents() {
    bool any = false;
    linux_platform::readInotifyEvents(inotify_.get(), [&](const inotify_event& event, std::string_view name) {
        if (event.wd == parentWatch_ && !name.empty() && name != folder_.filename().string()) {
            return;  // another file beside the folder
        }
        any = true;
    });
    if (!any) {
        return;
    }
    watchFolders();
    // Each change starts the quiet moment again.
    quiet_ = mainQueue_.scheduleRepeating(kQuietSeconds, [this] {
        quiet_.reset();
        changed_();
    });
}

} // namespace lumenkey
