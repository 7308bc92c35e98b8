// The bridge on its real Linux path: libudev finds the node, the hidraw
// feature-report ioctls reach an emulated keyboard through umockdev.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/bridge.h"
#include "lowlevel/linux/HidrawBackend.h"
#include "tests/support/ManualClock.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lumenkey {
namespace {

using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::Rgb;
using emulator::TransferDirection;
using emulator::TransferFailure;
using testing::FakeKeyboard;
using testing::UmockdevTestbed;

// Fields not set here keep the FakeKeyboard defaults. Those describe the keyboard the bridge
// opens, which is why plug() without an argument gives a usable one.
FakeKeyboard fake(uint16_t vendorId, uint16_t productId, int interfaceNumber = 2) {
    FakeKeyboard keyboard;
    keyboard.vendorId = vendorId;
    keyboard.productId = productId;
    keyboard.interfaceNumber = interfaceNumber;
    return keyboard;
}

// The bridge is reached through free functions and keeps its backend and sleeper between calls, so
// each test installs its own and takes them out again afterwards.
class HidrawBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves out the test body but not TearDown, which therefore has to cope
        // with a null testbed.
        if (!UmockdevTestbed::available()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        testbed = std::make_unique<UmockdevTestbed>();
        bridge_use_sleeper(std::make_shared<testing::RecordingSleeper>());
        bridge_use_backend(std::make_shared<linux_backend::HidrawBackend>());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the bridge lets go of the backend before the
        // devices that it works on disappear.
        bridge_use_backend(nullptr);
        bridge_use_sleeper(nullptr);
        testbed.reset();
    }

    // A keyboard in the test bed with an emulator answering on its node.
    std::shared_ptr<KeyboardEmulator> plug(const FakeKeyboard& keyboard = {}) {
        auto emulator = std::make_shared<KeyboardEmulator>();
        const auto paths = testbed->addKeyboard(keyboard);
        testbed->attachEmulator(paths.devnode, emulator);
        // Only the latest keyboard's paths are kept. A test that plugs in several must copy the
        // earlier paths first.
        lastPaths = paths;
        return emulator;
    }

    // The loop relies on the returned count being no larger than the capacity, since infos has
    // just that many entries.
    std::vector<std::string> listedNames(int32_t capacity) {
        std::vector<BridgeDeviceInfo> infos(static_cast<size_t>(capacity));
        const int32_t count = bridge_list_devices(infos.data(), capacity);
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; ++i) {
            names.emplace_back(infos[static_cast<size_t>(i)].name);
        }
        return names;
    }

    std::unique_ptr<UmockdevTestbed> testbed;
    testing::FakeKeyboardPaths lastPaths;
};

TEST_F(HidrawBridge, OpensInterfaceTwoOfTheKeyboardOnly) {
    // Each of these three differs from the wanted keyboard in a single property: the product, the
    // interface number or the vendor. They are plugged in first, so a search that ignored that
    // property could settle on one of them.
    auto otherModel = plug(fake(0x1532, 0x024E));
    auto keyboardInterface0 = plug(fake(0x1532, 0x025D, 0));
    auto otherVendor = plug(fake(0x046D, 0x025D));
    auto keyboard = plug();

    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);
    // Zero reports also shows that the search did not write to a device in order to rule it out.
    for (const auto& other : {otherModel, keyboardInterface0, otherVendor}) {
        EXPECT_EQ(other->setReportCount(), 0);
    }
}

TEST_F(HidrawBridge, AFrameTravelsThroughTheIoctls) {
    auto keyboard = plug();
    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);
    // Each row is its number, the first and last column, then 22 colours of three bytes: 3 + 66 =
    // 69 bytes, or 414 for six rows. Red holds the row and green the column, so a misplaced LED
    // shows where its colour came from; row 5, column 21 must read 5, 21, 0x5A.
    std::vector<uint8_t> frame;
    for (uint8_t row = 0; row < 6; ++row) {
        frame.insert(frame.end(), {row, 0, 21});
        for (uint8_t column = 0; column < 22; ++column) {
            frame.insert(frame.end(), {row, column, 0x5A});
        }
    }
    ASSERT_EQ(bridge_set_custom_frame(frame.data(), static_cast<int32_t>(frame.size())), 0);
    const auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.leds[0][0], (Rgb{0, 0, 0x5A}));
    EXPECT_EQ(shown.leds[5][21], (Rgb{5, 21, 0x5A}));
    // This LED held 3, 3, 0x5A from the frame, so the new value proves that the static colour
    // replaced it.
    ASSERT_EQ(bridge_set_static(1, 2, 3), 0);
    EXPECT_EQ(keyboard->snapshot().leds[3][3], (Rgb{1, 2, 3}));
}

TEST_F(HidrawBridge, AKeyboardLockedElsewhereIsSkipped) {
    auto first = plug();
    const std::string firstNode = lastPaths.devnode;
    auto second = plug();

    // Another holder: its own open file description of the node, locked.
    const int holder = ::open(firstNode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock locks belong to the open file description, so this one conflicts with the bridge's own
    // even though both are in one process. LOCK_NB makes a failure show at once instead of hanging
    // the test.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_spectrum(), 0);
    // The counts tell which keyboard was chosen: the locked one received nothing, and the other
    // got just the spectrum report.
    EXPECT_EQ(first->setReportCount(), 0);
    EXPECT_EQ(second->setReportCount(), 1);

    // Once the holder lets go, a fresh search takes the first one again.
    ::close(holder);
    // The bridge still has the second keyboard open at this point, so it takes a reconnect to make
    // it search again.
    ASSERT_EQ(bridge_reconnect(), 0);
    ASSERT_EQ(bridge_set_spectrum(), 0);
    EXPECT_EQ(first->setReportCount(), 1);
}

TEST_F(HidrawBridge, EveryKeyboardLockedMeansNoneOpen) {
    plug();
    const int holder = ::open(lastPaths.devnode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // A locked keyboard gives the same result as no keyboard at all, and the call returns without
    // waiting for the lock.
    EXPECT_EQ(bridge_open(), -1);
    ::close(holder);
}

TEST_F(HidrawBridge, ATransferFailingWithEnodevReadsNoDevice) {
    auto keyboard = plug();
    ASSERT_EQ(bridge_open(), 0);
    keyboard->failTransfers(TransferDirection::either, 8, TransferFailure::fromErrno(ENODEV));
    // -2 is a failed transfer on an open keyboard, while -1 from open or reconnect means that none
    // could be opened. The errno arrives translated into the bridge's own error code.
    EXPECT_EQ(bridge_set_custom_mode(), -2);
    EXPECT_EQ(bridge_last_error(), ioreturn::kNoDevice);
    EXPECT_STREQ(bridge_last_error_str(), "NoDevice (disconnected)");
}

TEST_F(HidrawBridge, ReconnectAfterReplug) {
    auto keyboard = plug();
    const auto paths = lastPaths;
    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);

    // The kernel fails calls on a node whose device is gone with ENODEV.
    keyboard->unplug();
    // Two steps make up the unplugging: the emulator starts failing calls on the node already
    // open, and the removal hides the device from a new search. The first leads to the -2 below,
    // the second to the -1 from reconnect.
    testbed->remove(paths.usbDevice);
    EXPECT_EQ(bridge_set_custom_mode(), -2);
    EXPECT_STREQ(bridge_last_error_str(), "NoDevice (disconnected)");
    EXPECT_EQ(bridge_reconnect(), -1);

    keyboard->replug();
    FakeKeyboard again;
    // The keyboard comes back under another node name, so reopening the remembered path would not
    // be enough; reconnect has to search again.
    again.hidrawName = "hidraw7";
    testbed->addKeyboard(again);
    testbed->attachEmulator("/dev/hidraw7", keyboard);
    ASSERT_EQ(bridge_reconnect(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);
}

TEST_F(HidrawBridge, TheListingNamesEveryRazerDevice) {
    plug();
    // These devices are added as USB devices only, without an emulator, because the listing needs
    // no answer from them. The one with vendor 0x046D must be left out, and the unknown product
    // 0x0300 is named by its id.
    testbed->addUsbDevice(0x1532, 0x024E);
    testbed->addUsbDevice(0x046D, 0xC52B);
    testbed->addUsbDevice(0x1532, 0x0300);
    EXPECT_EQ(listedNames(8),
              (std::vector<std::string>{"Ornata Chroma V2", "BlackWidow V3", "Razer Device 0x0300"}));
    // With three devices to list and room for two, the third is dropped. The result counts the
    // entries written, not the devices present, so a capacity of 0 gives 0 and allows a null
    // array.
    EXPECT_EQ(listedNames(2), (std::vector<std::string>{"Ornata Chroma V2", "BlackWidow V3"}));
    EXPECT_EQ(bridge_list_devices(nullptr, 0), 0);
}

// Listing goes by vendor, while opening also needs the right product, so a listed device is no
// sign that bridge_open will succeed.
TEST_F(HidrawBridge, OnlyAnotherModelListsButDoesNotOpen) {
    plug(fake(0x1532, 0x024E));
    EXPECT_EQ(bridge_open(), -1);
    EXPECT_EQ(listedNames(4), (std::vector<std::string>{"BlackWidow V3"}));
}

}  // namespace
}  // namespace lumenkey
