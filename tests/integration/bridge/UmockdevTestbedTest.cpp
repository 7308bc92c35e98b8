// The shared umockdev test bed itself: what the USB watcher and the permission
// checks build on beyond the bridge's own tests.

#include "lowlevel/linux/HidrawBackend.h"
#include "lowlevel/linux/UdevHandles.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>

namespace lumenkey {
namespace {

using linux_backend::UdevDevicePtr;
using linux_backend::UdevPtr;
using testing::UmockdevTestbed;

// Feeds fake USB devices to two consumers, a libudev netlink monitor and HidrawBackend's listing,
// and checks what each sees. Every test owns its test bed, changes the devices on it and then asks
// the consumer, and is skipped when the umockdev wrapper is absent. The monitor has to listen
// before the uevent goes out.
TEST(UmockdevTestbedTest, UeventsReachAUdevMonitor) {
    if (!UmockdevTestbed::available()) {
        GTEST_SKIP() << "needs umockdev-wrapper";
    }
    UmockdevTestbed testbed;
    UdevPtr udev(udev_new());
    ASSERT_TRUE(udev);
    linux_input::UdevMonitor monitor(udev_monitor_new_from_netlink(udev.get(), "udev"));
    ASSERT_TRUE(monitor);
    ASSERT_GE(udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device"), 0);
    // Binds the socket, which hears only what is sent afterwards, so this comes before the uevent;
    // the filter is set first to be in force from the start.
    ASSERT_GE(udev_monitor_enable_receiving(monitor.get()), 0);

    const std::string path = testbed.addUsbDevice(0x1532, 0x024E);
    testbed.uevent(path, "add");

    pollfd fd{udev_monitor_get_fd(monitor.get()), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 10000), 1) << "no uevent within 10 s";
    UdevDevicePtr device(udev_monitor_receive_device(monitor.get()));
    ASSERT_TRUE(device);
    EXPECT_STREQ(udev_device_get_action(device.get()), "add");
    // The attribute is text in lower-case hex, so 0x024E reads back as "024e".
    EXPECT_STREQ(udev_device_get_sysattr_value(device.get(), "idProduct"), "024e");
}

TEST(UmockdevTestbedTest, RemovedDevicesLeaveTheListing) {
    if (!UmockdevTestbed::available()) {
        GTEST_SKIP() << "needs umockdev-wrapper";
    }
    UmockdevTestbed testbed;
    const auto keyboard = testbed.addKeyboard();
    const std::string other = testbed.addUsbDevice(0x1532, 0x026B);
    linux_backend::HidrawBackend backend;
    EXPECT_EQ(backend.listUsbDevices().size(), 2u);
    testbed.remove(keyboard.usbDevice);
    const auto left = backend.listUsbDevices();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].productId, 0x026B);
    EXPECT_EQ(backend.openKeyboard(), nullptr);
}

}  // namespace
}  // namespace lumenkey
