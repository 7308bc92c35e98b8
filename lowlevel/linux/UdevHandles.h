#pragma once

// The libudev and file-descriptor owners the input code shares with the hidraw
// backend, plus the udev monitor that only hot-plug watching needs.

#include "lowlevel/linux/HidrawBackend.h"

#include <libudev.h>

#include <memory>

namespace lumenkey::linux_input {

using linux_backend::UniqueFd;
using Udev = linux_backend::UdevPtr;
using UdevEnumerate = linux_backend::UdevEnumeratePtr;
using UdevDevice = linux_backend::UdevDevicePtr;
using UdevMonitor = std::unique_ptr<udev_monitor, linux_backend::UdevUnref<udev_monitor, udev_monitor_unref>>;

// A monitor of udev's events for `subsystem` (and `devtype`, when given),
// receiving; null when udev's event socket cannot be opened or filtered.
inline UdevMonitor openUdevMonitor(udev* context, const char* subsystem, const char* devtype = nullptr) {
    UdevMonitor monitor(udev_monitor_new_from_netlink(context, "udev"));
    if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, devtype) < 0 ||
                    udev_monitor_enable_receiving(monitor.get()) < 0)) {
        monitor.reset();
    }
    return monitor;
}

} // namespace lumenkey::linux_input
