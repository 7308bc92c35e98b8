#include "lowlevel/linux/InputDeviceWatch.h"

#include "platform/linux/InotifyEvents.h"

#include <sys/inotify.h>
#include <filesystem>

namespace lumenkey::linux_input {
namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

std::unique_ptr<InputDeviceWatch> InputDeviceWatch::start(MainQueue& mainQueue, std::function<void()> changed,
                                                          std::string folder) {
    std::unique_ptr<InputDeviceWatch> watch(new InputDeviceWatch(std::move(changed), std::move(folder)));
    watch->inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch->inotify_) {
        return nullptr;
    }
    if (!watch->watchFolder()) {
        if (!watch->watchParent()) {
            return nullptr;
        }
        // Made between the first try and the parent's watch: not announced.
        watch->watchFolder();
    }
    InputDeviceWatch* self = watch.get();
    watch->inotifyWatch_ = mainQueue.watchReadable(watch->inotify_.get(), [self] { self->onInotify(); });

    // udev tells when it has looked at a device; without it the folder's
    // changes still cover nodes coming and going and their permissions.
    watch->udev_.reset(udev_new());
    if (watch->udev_) {
        watch->monitor_ = openUdevMonitor(watch->udev_.get(), "input");
    }
    if (watch->monitor_) {
        watch->udevWatch_ =
            mainQueue.watchReadable(udev_monitor_get_fd(watch->monitor_.get()), [self] { self->onUdev(); });
    }
    return watch;
}

InputDeviceWatch::InputDeviceWatch(std::function<void()> changed, std::string folder)
    : changed_(std::move(changed)), folder_(std::move(folder)) {}

InputDeviceWatch::~InputDeviceWatch() {
    // The watches go before the descriptors they watch.
    inotifyWatch_.reset();
    udevWatch_.reset();
}

bool InputDeviceWatch::watchFolder() {
    folderWatch_ = inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderEvents);
    return folderWatch_ >= 0;
}

bool InputDeviceWatch::watchParent() {
    const std::string parent = std::filesystem::path(folder_).parent_path().string();
    return inotify_add_watch(inotify_.get(), parent.c_str(), kParentEvents) >= 0;
}

void InputDeviceWatch::onInotify() {
    // Everything queued now counts as one change.
    bool changed = false;
    bool folderAppeared = false;
    const std::string folderName = std::filesystem::path(folder_).filename().string();
    linux_platform::readInotifyEvents(inotify_.get(), [&](const inotify_event& event, std::string_view name) {
        if (event.wd == folderWatch_ || (event.mask & IN_Q_OVERFLOW) != 0) {
            changed = true;
        } else if (folderWatch_ < 0 && name == folderName) {
            folderAppeared = true;
        }
        if ((event.mask & IN_IGNORED) != 0 && event.wd == folderWatch_) {
            folderWatch_ = -1;  // the folder went: its parent tells when it is back
            watchParent();
        }
    });
    if (folderAppeared && watchFolder()) {
        changed = true;
    }
    if (changed && changed_) {
        changed_();
    }
}

void InputDeviceWatch::onUdev() {
    bool any = false;
    while (UdevDevice device{udev_monitor_receive_device(monitor_.get())}) {
        any = true;
    }
    if (any && changed_) {
        changed_();
    }
}

} // namespace lumenkey::linux_input
