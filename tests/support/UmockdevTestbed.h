#pragma once

// A umockdev test bed for the Linux device paths: fake USB keyboards with their
// interface, hid and hidraw devices in sysfs and /dev, removal and uevents, and
// an emulated keyboard answering the hidraw feature-report ioctls of a node.
//
// The test binary must run under umockdev-wrapper (the `umockdev` test label
// does that); `UmockdevTestbed::available()` says whether it does.

#include "emulator/KeyboardEmulator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace lumenkey::testing {

struct FakeKeyboard {
    uint16_t vendorId = 0x1532;
    uint16_t productId = 0x025D;
    int interfaceNumber = 2;
    // "hidrawN"; empty picks the next free number.
    std::string hidrawName;
};

// Paths of one added keyboard.
struct FakeKeyboardPaths {
    std::string usbDevice;  // sysfs path of the usb_device (remove this to unplug)
    std::string hidraw;     // sysfs path of the hidraw device
    std::string devnode;    // "/dev/hidrawN"
};

class UmockdevTestbed {
public:
    UmockdevTestbed();
    ~UmockdevTestbed();
    UmockdevTestbed(const UmockdevTestbed&) = delete;
    UmockdevTestbed& operator=(const UmockdevTestbed&) = delete;

    // True when running under umockdev-wrapper.
    static bool available();

    // A USB keyboard: usb_device, usb_interface, hid and hidraw device.
    FakeKeyboardPaths addKeyboard(const FakeKeyboard& keyboard = {});
    // A USB device without interfaces, for listings. Returns its sysfs path.
    std::string addUsbDevice(uint16_t vendorId, uint16_t productId);

    // An input device that udev calls a keyboard, with its node /dev/input/eventN;
    // with `usbDevice` (FakeKeyboardPaths::usbDevice), on that device's interface
    // 0 as the kernel places a USB keyboard's keys, else a virtual device.
    // Returns the sysfs path of the event device.
    std::string addKeyboardInputNode(int number, const std::string& usbDevice = {});

    // The test's end of a /dev node: what is written here is what a reader of the
    // node reads. Owned by the test bed.
    int nodeFd(const std::string& devnode);

    // Removes a device with everything below it (an unplug).
    void remove(const std::string& syspath);
    // Sends a uevent ("add", "remove", "change") for a device.
    void uevent(const std::string& syspath, const std::string& action);

    // Lets `emulator` answer HIDIOCSFEATURE / HIDIOCGFEATURE on `devnode`; other
    // ioctls fail with ENOTTY. Replaces an earlier attachment to the node. The
    // answers come from umockdev's worker thread, which iterates its own
    // GMainContext; the emulator guards itself. A failure the emulator is told
    // to produce reaches the caller as its errno.
    void attachEmulator(const std::string& devnode, std::shared_ptr<emulator::KeyboardEmulator> emulator);
    void detach(const std::string& devnode);

    // The test bed's root directory (its sysfs lives in root()/sys).
    std::string root() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumenkey::testing
