#pragma once

#include "lowlevel/Transport.h"
#include "platform/Sleeper.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumenkey {

// The one keyboard the program drives: Razer (vendor) Ornata Chroma V2 (product).
inline constexpr uint16_t kRazerVendorId = 0x1532;
inline constexpr uint16_t kKeyboardProductId = 0x025D;

// One attached USB device as the platform lists it.
struct UsbDeviceId {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Where the bridge finds keyboards: the Linux hidraw backend on a real machine,
// the keyboard emulator in tests and in the virtual keyboard mode.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;

    // Opens the first keyboard (vendor 0x1532, product 0x025D) that can be opened
    // exclusively; nullptr when none can. The transport closes the keyboard when
    // destroyed.
    virtual std::unique_ptr<Transport> openKeyboard() = 0;

    // Every attached USB device, in the platform's order. Never fails: an error
    // yields an empty list.
    virtual std::vector<UsbDeviceId> listUsbDevices() = 0;
};

// Chooses the backend the bridge uses from now on (the hidraw backend until then).
// Closes an open keyboard of the previous backend first and clears the last-error
// cell, so a new backend starts from "Success". nullptr goes back to the hidraw
// backend. Not meant to race with keyboard commands in flight: call it at
// start-up or between tests.
void bridge_use_backend(std::shared_ptr<DeviceBackend> backend);

// Chooses how the report exchange pauses (a SystemSleeper until then); tests pass
// a recording sleeper to check the delays without waiting. nullptr goes back to
// the SystemSleeper.
void bridge_use_sleeper(std::shared_ptr<Sleeper> sleeper);

} // namespace lumenkey
