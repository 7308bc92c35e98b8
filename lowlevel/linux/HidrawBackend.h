#pragma once

// The bridge's backend on Linux: the keyboard's vendor interface is a hidraw
// node, and the feature-report ioctls on it become exactly the class control
// requests of the report exchange (the kernel's usbhid sends them to
// interface 2), without detaching any driver.

#include "lowlevel/DeviceBackend.h"
#include "platform/UniqueFd.h"

#include <libudev.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumenkey::linux_backend {

// Owns one reference of a libudev object.
template <typename T, T* (*Unref)(T*)>
struct UdevUnref {
    void operator()(T* object) const {
        if (object != nullptr) {
            Unref(object);
        }
    }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref<udev, udev_unref>>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref<udev_enumerate, udev_enumerate_unref>>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref<udev_device, udev_device_unref>>;

using lumenkey::UniqueFd;

// The one mapping from the errno of a failed hidraw call to the result codes
// that the last-error cell holds and names.
int32_t ioreturnFromErrno(int errnoValue);

// A sysfs attribute holding a 16-bit hex number ("1532", "025d"); nullopt when
// missing or not such a number.
std::optional<uint16_t> parseHexId(const char* text);

// The /dev nodes of the keyboard's vendor interface (interface 2 of every
// attached 1532:025D), in udev's order.
std::vector<std::string> keyboardHidrawNodes();

class HidrawBackend final : public DeviceBackend {
public:
    std::unique_ptr<Transport> openKeyboard() override;
    std::vector<UsbDeviceId> listUsbDevices() override;
};

}  // namespace lumenkey::linux_backend
