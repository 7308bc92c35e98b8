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

} // namespace lumenkey::linux_input
