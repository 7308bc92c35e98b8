#pragma once

// The libudev and file-descriptor owners the input code shares with the hidraw
// backend, plus the udev monitor that only hot-plug watching needs.

#include "lowlevel/linux/HidrawBackend.h"

#include <libudev.h>

#include <initializer_list>
#include <memory>

namespace lumenkey::linux_input {

using linux_backend::UniqueFd;
using Udev = linux_backend::UdevPtr;
using UdevEnumerate = linux_backend::UdevEnumeratePtr;
using UdevDevice = linux_backend::UdevDevicePtr;
using UdevMonitor = std::unique_ptr<udev_monitor, linux_backend::UdevUnref<udev_monitor, udev_monitor_unref>>;

// A monitor of udev's events for `subsystem` (and `devtype`, when given),
// receiving; null when udev's event socket cannot be opened or filtered.
// One subsystem (and device type, or any) a monitor passes on.
struct UdevMatch {
    const char* subsystem;
    const char* devtype = nullptr;
};

// A monitor of udev's events (after udev has looked at the device) for the
// devices that any of `matches` describes; null when it cannot be opened.
inline UdevMonitor openUdevMonitor(udev* context, std::initializer_list<UdevMatch> matches) {
    UdevMonitor monitor(udev_monitor_new_from_netlink(context, "udev"));
    for (const UdevMatch& match : matches) {
        if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), match.subsystem, match.devtype) < 0) {
            monitor.reset();
        }
    }
    if (monitor && udev_monitor_enable_receiving(monitor.get()) < 0) {
        monitor.reset();
    }
    return monitor;
}

inline UdevMonitor openUdevMonitor(udev* context, const char* subsystem, const char* devtype = nullptr) {
    return openUdevMonitor(context, {UdevMatch{subsystem, devtype}});
}

} // namespace lumenkey::linux_input
