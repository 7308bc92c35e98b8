#pragma once

#include "platform/ChangeNotifier.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// One attached Razer device as the menu lists it.
struct RazerDeviceEntry {
    uint16_t id = 0;   // USB product id
    std::string name;  // model name, or "Razer Device 0x%04X"
    friend bool operator==(const RazerDeviceEntry&, const RazerDeviceEntry&) = default;
};

// Keeps the list of attached Razer devices up to date: lists them once when
// created and again half a second after every USB device that comes or goes
// (its udev monitor is open before the first listing).
// It only observes: it never opens a device. Everything runs on the main thread.
class USBWatcher {
public:
    static constexpr int kMaxDevices = 32;
    static constexpr double kRefreshDelay = 0.5;

    // Lists the devices (published on a later turn of the main queue) and starts
    // watching udev for USB devices. Without udev the list stays as first listed.
    explicit USBWatcher(MainQueue& mainQueue);
    ~USBWatcher();
    USBWatcher(const USBWatcher&) = delete;
    USBWatcher& operator=(const USBWatcher&) = delete;

    // The current list, initially empty. Main thread.
    std::vector<RazerDeviceEntry> devices() const;
    // Notified on the main thread after every assignment of the list, changed or not.
    ChangeNotifier& changes();

    // Lists the devices again and publishes the whole list on the main queue.
    void refresh();

    // Called on the main thread as soon as udev announces a USB device or a
    // hidraw node (a keyboard's lighting interface): the engine then opens a
    // keyboard plugged in at once instead of at its next retry.
    void setOnArrival(std::function<void()> arrived) { onArrival_ = std::move(arrived); }

private:
    struct Monitor;
    void onUdevReadable();

    MainQueue& mainQueue_;
    std::vector<RazerDeviceEntry> devices_;
    std::function<void()> onArrival_;
    ChangeNotifier changes_;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<Cancellable> watch_;
    // Work queued on the main queue checks this before touching the watcher.
    Lifetime life_;
};

} // namespace lumenkey
