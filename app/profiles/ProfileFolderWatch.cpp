#include "app/profiles/ProfileFolderWatch.h"

#include "platform/linux/InotifyEvents.h"

#include <sys/inotify.h>

namespace lumenkey {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folders above: the profiles folder (or one on the way to it) made,
// moved in or away.
constexpr uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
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

// Watches the folder and the two above it ($XDG_CONFIG_HOME/lumenkey and
// $XDG_CONFIG_HOME), as far as they exist now. Adding a watch that is already
// there returns the same descriptor, so this is called again after every
// change to pick up a folder made since.
void ProfileFolderWatch::watchFolders() {
    inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderEvents);
    ancestors_.clear();
    std::filesystem::path below = folder_;
    for (int level = 0; level < 2 && below.has_parent_path() && below.parent_path() != below; ++level) {
        const std::filesystem::path above = below.parent_path();
        const int watch = inotify_add_watch(inotify_.get(), above.c_str(), kAncestorEvents);
        if (watch >= 0) {
            ancestors_.push_back({watch, below.filename().string()});
        }
        below = above;
    }
}

void ProfileFolderWatch::readEvents() {
    bool any = false;
    linux_platform::readInotifyEvents(inotify_.get(), [&](const inotify_event& event, std::string_view name) {
        for (const Ancestor& ancestor : ancestors_) {
            if (event.wd == ancestor.watch && !name.empty() && name != ancestor.child) {
                return;  // another file beside the folders on the way
            }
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
