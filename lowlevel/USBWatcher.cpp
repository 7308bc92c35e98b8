#include "lowlevel/USBWatcher.h"

#include "lowlevel/bridge.h"
#include "lowlevel/linux/UdevHandles.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumenkey {

// Members are destroyed in reverse order, so the monitor is released before the udev context it
// was opened from.
struct USBWatcher::Monitor {
    linux_input::Udev udev;
    linux_input::UdevMonitor monitor;
};

namespace {

std::vector<RazerDeviceEntry> listDevices() {
    std::array<BridgeDeviceInfo, USBWatcher::kMaxDevices> infos{};
    const int32_t listed = bridge_list_devices(infos.data(), static_cast<int32_t>(infos.size()));
    // A count outside 0..capacity would index past the array.
    const size_t count = listed <= 0 ? 0 : std::min(static_cast<size_t>(listed), infos.size());
    std::vector<RazerDeviceEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& info = infos[i];
        // The name is NUL-terminated, but never read past its field.
        const size_t length = strnlen(info.name, sizeof info.name);
        entries.push_back(RazerDeviceEntry{info.product_id, std::string(info.name, length)});
    }
    return entries;
}

} // namespace

USBWatcher::USBWatcher(MainQueue& mainQueue) : mainQueue_(mainQueue) {
    // Listening first, then listing: a device that comes in between is both
    // listed and announced, never missed.
    auto monitor = std::make_unique<Monitor>();
    monitor->udev.reset(udev_new());
    if (monitor->udev) {
        monitor->monitor = linux_input::openUdevMonitor(monitor->udev.get(),
                                                        {{"usb", "usb_device"}, {"hidraw", nullptr}});
    }
    refresh();
    if (!monitor->monitor) {
        return;
    }
    monitor_ = std::move(monitor);
    watch_ = mainQueue_.watchReadable(udev_monitor_get_fd(monitor_->monitor.get()), [this] { onUdevReadable(); });
}

USBWatcher::~USBWatcher() {
    life_.end();
    watch_.reset();
}

std::vector<RazerDeviceEntry> USBWatcher::devices() const { return devices_; }

ChangeNotifier& USBWatcher::changes() { return changes_; }

void USBWatcher::refresh() {
    std::vector<RazerDeviceEntry> entries = listDevices();
    mainQueue_.post(life_.guard([this, entries = std::move(entries)]() mutable {
        devices_ = std::move(entries);
        changes_.notify();
    }));
}

void USBWatcher::onUdevReadable() {
    // One device per call; the loop calls again while more are queued.
    linux_input::UdevDevice device(udev_monitor_receive_device(monitor_->monitor.get()));
    if (!device) {
        return;
    }
    const char* action = udev_device_get_action(device.get());
    const char* subsystem = udev_device_get_subsystem(device.get());
    if (action == nullptr || subsystem == nullptr) {
        return;
    }
    const bool added = std::strcmp(action, "add") == 0;
    if (added && onArrival_) {
        // The keyboard's lighting interface (or a device that may carry one)
        // is there now: whoever waits for a keyboard looks at once.
        onArrival_();
    }
    if (std::strcmp(subsystem, "usb") != 0 || (!added && std::strcmp(action, "remove") != 0)) {
        return;
    }
    mainQueue_.postAfter(kRefreshDelay, life_.guard([this] { refresh(); }));
}

} // namespace lumenkey
