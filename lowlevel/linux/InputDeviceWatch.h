#pragma once

#include "lowlevel/linux/UdevHandles.h"
#include "platform/MainQueue.h"
#include "platform/UniqueFd.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey::linux_input {

// Tells, on the main loop, when the input devices or who may read them may have
// changed: a node added or removed in the input device folder, a node's owner,
// mode or access list changed (a udev rule, logind handing the seat's devices
// to another session, chmod by hand), and udev having finished with an input
// device (its keyboard flag is known only then). Nothing is polled: between
// such changes the program sleeps.
class InputDeviceWatch {
public:
    // Null when the folder cannot be watched (no inotify). A folder that does
    // not exist yet is waited for in its parent.
    static std::unique_ptr<InputDeviceWatch> start(MainQueue& mainQueue, std::function<void()> changed,
                                                   std::string folder = "/dev/input");
    ~InputDeviceWatch();
    InputDeviceWatch(const InputDeviceWatch&) = delete;
    InputDeviceWatch& operator=(const InputDeviceWatch&) = delete;

private:
    InputDeviceWatch(std::function<void()> changed, std::string folder);
    bool watchFolder();
    bool watchParent();
    void onInotify();
    void onUdev();

    std::function<void()> changed_;
    std::string folder_;
    UniqueFd inotify_;
    int folderWatch_ = -1;  // -1: waiting for the folder in its parent
    Udev udev_;
    UdevMonitor monitor_;
    std::unique_ptr<Cancellable> inotifyWatch_;
    std::unique_ptr<Cancellable> udevWatch_;
};

} // namespace lumenkey::linux_input
