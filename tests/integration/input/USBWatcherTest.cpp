// The USB watcher on the real Linux paths under umockdev: the bridge lists the
// fake USB devices through libudev, and uevents reach the watcher's udev
// monitor through the main loop. Time is a manual clock, so "half a second
// later" is exact.

#include "lowlevel/USBWatcher.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using lumenkey::PollEventLoop;
using lumenkey::RazerDeviceEntry;
using lumenkey::USBWatcher;
using lumenkey::testing::ManualClock;
using lumenkey::testing::UmockdevTestbed;

namespace {

class USBWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UmockdevTestbed::available()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        testbed_ = std::make_unique<UmockdevTestbed>();
    }
    void TearDown() override {
        subscription_.reset();
        watcher_.reset();
        testbed_.reset();
    }

    void createWatcher() {
        watcher_ = std::make_unique<USBWatcher>(loop_);
        subscription_ = watcher_->changes().subscribe([this] { ++published_; });
        loop_.runOnce(0);  // the first listing is published on the main queue
    }
    // Runs the main loop until a uevent has scheduled its refresh.
    bool waitForScheduledRefresh() {
        return loop_.runUntil([&] { return loop_.pendingDelayed() > 0; }, 10.0);
    }
    void advance(double seconds) {
        clock_.advance(seconds);
        loop_.runOnce(0);
        loop_.runOnce(0);  // the refresh publishes on a later turn
    }
    std::vector<uint16_t> ids() const {
        std::vector<uint16_t> result;
        for (const auto& entry : watcher_->devices()) {
            result.push_back(entry.id);
        }
        return result;
    }

    ManualClock clock_;
    PollEventLoop loop_{clock_};
    std::unique_ptr<UmockdevTestbed> testbed_;
    std::unique_ptr<USBWatcher> watcher_;
    lumenkey::ChangeNotifier::Subscription subscription_;
    int published_ = 0;
};

} // namespace

TEST_F(USBWatcherTest, ListsTheAttachedDevicesOnCreation) {
    testbed_->addKeyboard();
    testbed_->addUsbDevice(0x1532, 0x0F01);
    testbed_->addUsbDevice(0x046D, 0xC31C);  // not a Razer device
    watcher_ = std::make_unique<USBWatcher>(loop_);
    EXPECT_TRUE(watcher_->devices().empty());  // assigned on a later turn of the main loop
    loop_.runOnce(0);
    const auto devices = watcher_->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, 0x025D);
    EXPECT_FALSE(devices[0].name.empty());
    EXPECT_EQ(devices[1], (RazerDeviceEntry{0x0F01, "Razer Device 0x0F01"}));
}

TEST_F(USBWatcherTest, AttachAndDetachShowHalfASecondLater) {
    createWatcher();
    EXPECT_TRUE(watcher_->devices().empty());

    const auto keyboard = testbed_->addKeyboard();
    testbed_->uevent(keyboard.usbDevice, "add");
    ASSERT_TRUE(waitForScheduledRefresh());
    advance(0.4);
    EXPECT_TRUE(watcher_->devices().empty());
    advance(0.1);
    EXPECT_EQ(ids(), std::vector<uint16_t>{0x025D});

    testbed_->uevent(keyboard.usbDevice, "remove");
    testbed_->remove(keyboard.usbDevice);
    ASSERT_TRUE(waitForScheduledRefresh());
    advance(0.4);
    EXPECT_EQ(ids(), std::vector<uint16_t>{0x025D});
    advance(0.1);
    EXPECT_TRUE(watcher_->devices().empty());
}

TEST_F(USBWatcherTest, OtherDevicesPublishAnUnchangedList) {
    testbed_->addKeyboard();
    createWatcher();
    const auto before = watcher_->devices();
    ASSERT_EQ(before.size(), 1u);
    const int publishedBefore = published_;

    const auto stick = testbed_->addUsbDevice(0x0781, 0x5567);
    testbed_->uevent(stick, "add");
    ASSERT_TRUE(waitForScheduledRefresh());
    advance(0.5);
    EXPECT_EQ(published_, publishedBefore + 1);  // the list is assigned again
    EXPECT_EQ(watcher_->devices(), before);
}

TEST_F(USBWatcherTest, AtMostThirtyTwoDevicesAreListed) {
    for (int i = 0; i < 33; ++i) {
        testbed_->addUsbDevice(0x1532, static_cast<uint16_t>(0x0F00 + i));
    }
    createWatcher();
    EXPECT_EQ(watcher_->devices().size(), static_cast<size_t>(USBWatcher::kMaxDevices));
}

TEST_F(USBWatcherTest, RefreshScheduledBeforeTheWatcherIsGoneDoesNothing) {
    createWatcher();
    const auto keyboard = testbed_->addKeyboard();
    testbed_->uevent(keyboard.usbDevice, "add");
    ASSERT_TRUE(waitForScheduledRefresh());
    subscription_.reset();
    watcher_.reset();
    advance(0.5);  // the refresh finds no watcher and must not touch it
    EXPECT_EQ(loop_.pendingDelayed(), 0u);
}
