// The bridge's C functions over the emulator backend: opening, closing, the
// last-error cell and its names, the device listing.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/bridge.h"
#include "lowlevel/linux/HidrawBackend.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

using emulator::EmulatorBackend;
using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::Rgb;
using emulator::TransferDirection;
using emulator::TransferFailure;

// Gives each test its own emulated keyboard, sleeper and backend, and points the bridge's global
// hooks at them. SetUp attaches a single keyboard; a test that needs more calls use() again before
// it opens anything.
class BridgeFixture : public ::testing::Test {
protected:
    // The backend is also kept in its concrete type, so tests can read its open attempts and
    // attach other devices to it.
    void use(std::vector<std::shared_ptr<KeyboardEmulator>> keyboards) {
        backend = std::make_shared<EmulatorBackend>(std::move(keyboards));
        bridge_use_backend(backend);
    }
    void SetUp() override {
        bridge_use_sleeper(sleeper);
        use({keyboard});
    }
    // The bridge's hooks are global and outlive the fixture, so both are reset. Several tests end
    // with the keyboard still open while others expect to start with nothing open, so the change
    // of backend also has to separate them.
    void TearDown() override {
        bridge_use_backend(nullptr);
        bridge_use_sleeper(nullptr);
    }

    std::vector<std::string> listedNames(int32_t capacity) {
        // The array has at least one element even for capacity 0 or -1, so the bridge gets a real
        // pointer, while the capacity itself is passed on unchanged. This tests the capacity check
        // apart from the null check.
        std::vector<BridgeDeviceInfo> infos(static_cast<size_t>(capacity > 0 ? capacity : 1));
        const int32_t count = bridge_list_devices(infos.data(), capacity);
        std::vector<std::string> names;
        // Only the entries the bridge reports as filled are read, and each name is copied into a
        // string before the array goes away.
        for (int32_t i = 0; i < count; ++i) {
            names.emplace_back(infos[static_cast<size_t>(i)].name);
        }
        return names;
    }

    std::shared_ptr<testing::RecordingSleeper> sleeper = std::make_shared<testing::RecordingSleeper>();
    std::shared_ptr<KeyboardEmulator> keyboard = std::make_shared<KeyboardEmulator>();
    std::shared_ptr<EmulatorBackend> backend;
};

TEST_F(BridgeFixture, CommandsWithNothingOpenReturnMinusOne) {
    const uint8_t packet[] = {0, 0, 0, 1, 2, 3};
    EXPECT_EQ(bridge_set_custom_mode(), -1);
    EXPECT_EQ(bridge_set_spectrum(), -1);
    EXPECT_EQ(bridge_set_static(1, 2, 3), -1);
    EXPECT_EQ(bridge_set_custom_frame(packet, 6), -1);
    // Length 0 gives the same -1 as a well-formed packet when nothing is open.
    EXPECT_EQ(bridge_set_custom_frame(packet, 0), -1);
    EXPECT_EQ(keyboard->setReportCount(), 0);
}

TEST_F(BridgeFixture, OpenWhileOpenDoesNotSearchAgain) {
    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_open(), 0);
    // The second open succeeds by keeping the handle it has, without asking the backend again.
    EXPECT_EQ(backend->openAttempts(), 1);
    ASSERT_EQ(bridge_set_static(9, 8, 7), 0);
    EXPECT_EQ(keyboard->snapshot().leds[0][0], (Rgb{9, 8, 7}));
}

TEST_F(BridgeFixture, AKeyboardHeldElsewhereIsSkippedForTheNext) {
    auto second = std::make_shared<KeyboardEmulator>();
    use({keyboard, second});
    keyboard->setHeldElsewhere(true);
    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);
    // The first keyboard received no report at all, so the command went to the second one alone.
    EXPECT_EQ(keyboard->setReportCount(), 0);
    EXPECT_EQ(second->snapshot().mode, KeyboardMode::customFrame);
}

TEST_F(BridgeFixture, NoKeyboardToOpen) {
    keyboard->setHeldElsewhere(true);
    EXPECT_EQ(bridge_open(), -1);
    EXPECT_EQ(bridge_set_spectrum(), -1);
    EXPECT_STREQ(bridge_last_error_str(), "Success") << "opening never touches the last-error cell";
}

TEST_F(BridgeFixture, CloseTwiceIsHarmlessAndReconnectWithNothingOpenOpens) {
    bridge_close();
    bridge_close();
    // With no handle to drop, a reconnect works as a plain open.
    EXPECT_EQ(bridge_reconnect(), 0);
    EXPECT_EQ(bridge_set_spectrum(), 0);
    bridge_close();
    EXPECT_EQ(bridge_set_spectrum(), -1);
}

TEST_F(BridgeFixture, AnUnpluggedKeyboardReadsNoDeviceUntilReconnectedAfterReplug) {
    ASSERT_EQ(bridge_open(), 0);
    keyboard->unplug();
    // The handle is still open but its transfer fails, which gives -2 and fills the last-error
    // cell. With nothing open the result would be -1.
    EXPECT_EQ(bridge_set_custom_mode(), -2);
    EXPECT_STREQ(bridge_last_error_str(), "NoDevice (disconnected)");
    EXPECT_EQ(bridge_reconnect(), -1);

    keyboard->replug();
    // Plugging the keyboard back in is not enough: the failed reconnect had already dropped the
    // old handle, so this gives -1, no longer -2.
    EXPECT_EQ(bridge_set_custom_mode(), -1) << "the failed reconnect left nothing open";
    ASSERT_EQ(bridge_reconnect(), 0);
    EXPECT_EQ(bridge_set_custom_mode(), 0);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);
    EXPECT_STREQ(bridge_last_error_str(), "NoDevice (disconnected)") << "a success never clears the cell";
}

TEST_F(BridgeFixture, AHandleFromBeforeAReplugStaysDead) {
    ASSERT_EQ(bridge_open(), 0);
    keyboard->unplug();
    keyboard->replug();
    // No command ran while the keyboard was away, yet the handle belongs to the earlier connection
    // and fails with -2. Only a reconnect or a new open gets a working one.
    EXPECT_EQ(bridge_set_custom_mode(), -2);
    EXPECT_EQ(bridge_last_error(), ioreturn::kNoDevice);
}

TEST_F(BridgeFixture, RefusalsLeaveTheLastErrorAlone) {
    ASSERT_EQ(bridge_open(), 0);
    EXPECT_STREQ(bridge_last_error_str(), "Success");
    keyboard->rejectNext(0x05);
    // The transfer itself works and the keyboard answers with a refusal. That has its own result,
    // -3, and does not count as a transfer error.
    EXPECT_EQ(bridge_set_spectrum(), -3);
    EXPECT_STREQ(bridge_last_error_str(), "Success");
}

struct ErrorNameCase {
    TransferFailure failure;
    const char* name;
};

class ErrorNames : public BridgeFixture, public ::testing::WithParamInterface<ErrorNameCase> {};

TEST_P(ErrorNames, AFailedTransferIsNamed) {
    ASSERT_EQ(bridge_open(), 0);
    // Just one read of a reply fails, so the command's second try gets through. The call returns
    // 0, but the cell still holds the error of the first try.
    keyboard->failTransfers(TransferDirection::getReport, 1, GetParam().failure);
    EXPECT_EQ(bridge_set_spectrum(), 0) << "the retry succeeds";
    EXPECT_EQ(bridge_last_error(), GetParam().failure.ioreturn);
    EXPECT_STREQ(bridge_last_error_str(), GetParam().name);
}

// Several errno values share one name: ENODEV, ENXIO and ESHUTDOWN all read as a lost device. EIO
// and EPIPE have no name of their own, and the last case skips fromErrno to pass in a raw code
// that has none either.
INSTANTIATE_TEST_SUITE_P(Errnos, ErrorNames,
                         ::testing::Values(ErrorNameCase{TransferFailure::fromErrno(ENODEV), "NoDevice (disconnected)"},
                                           ErrorNameCase{TransferFailure::fromErrno(ENXIO), "NoDevice (disconnected)"},
                                           ErrorNameCase{TransferFailure::fromErrno(ESHUTDOWN), "NoDevice (disconnected)"},
                                           ErrorNameCase{TransferFailure::fromErrno(EINVAL), "BadArgument"},
                                           ErrorNameCase{TransferFailure::fromErrno(EBUSY), "ExclusiveAccess"},
                                           ErrorNameCase{TransferFailure::fromErrno(EBADF), "NotOpen"},
                                           ErrorNameCase{TransferFailure::fromErrno(EINTR), "Aborted"},
                                           ErrorNameCase{TransferFailure::fromErrno(ECANCELED), "Aborted"},
                                           ErrorNameCase{TransferFailure::fromErrno(ETIMEDOUT), "NotResponding"},
                                           ErrorNameCase{TransferFailure::fromErrno(EIO), "Unknown"},
                                           ErrorNameCase{TransferFailure::fromErrno(EPIPE), "Unknown"},
                                           ErrorNameCase{TransferFailure{0x1234, 0}, "Unknown"}));

TEST_F(BridgeFixture, AFrameGoesThroughTheBridge) {
    ASSERT_EQ(bridge_open(), 0);
    ASSERT_EQ(bridge_set_custom_mode(), 0);
    std::vector<uint8_t> packet{4, 0, 21};
    for (int column = 0; column < 22; ++column) {
        // Red carries the column number, so a shifted or swapped cell would show: column 0 must
        // read 0 and column 21 must read 21.
        packet.insert(packet.end(), {static_cast<uint8_t>(column), 0x40, 0x80});
    }
    ASSERT_EQ(bridge_set_custom_frame(packet.data(), static_cast<int32_t>(packet.size())), 0);
    const auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.leds[4][0], (Rgb{0, 0x40, 0x80}));
    EXPECT_EQ(shown.leds[4][21], (Rgb{21, 0x40, 0x80}));
    // The packet named row 4 only, so the row above stays dark.
    EXPECT_EQ(shown.leds[3][21], Rgb{});
    // Each report waits for its reply once, and nothing was retried.
    EXPECT_EQ(sleeper->requested(), (std::vector<double>{600e-6, 600e-6}));
}

// --- the listing --------------------------------------------------------------------

TEST_F(BridgeFixture, TheListingNamesModelsFromTheTable) {
    backend->setOtherDevices({{0x1532, 0x021E}, {0x046D, 0xC52B}, {0x1532, 0x021F}, {0x1532, 0x024E},
                              {0x1532, 0x025E}, {0x1532, 0x026B}, {0x1532, 0x0300}, {0x1532, 0x00AB}});
    // The emulated keyboard comes first, then the others in the order they were attached. Of the
    // eight others, the one with vendor id 0x046D is left out. Product ids missing from the table
    // get a general name with four hex digits, as in 0x0300.
    EXPECT_EQ(listedNames(16),
              (std::vector<std::string>{"Ornata Chroma V2", "Ornata Chroma", "Ornata", "BlackWidow V3", "Cynosa V2",
                                        "Huntsman V2", "Razer Device 0x0300", "Razer Device 0x00AB"}));
    BridgeDeviceInfo info{};
    // Room for one entry returns the first device only, which is the emulated keyboard.
    ASSERT_EQ(bridge_list_devices(&info, 1), 1);
    EXPECT_EQ(info.product_id, 0x025D);
}

TEST_F(BridgeFixture, TheListingStopsAtCapacity) {
    backend->setOtherDevices({{0x1532, 0x024E}, {0x1532, 0x026B}});
    EXPECT_EQ(listedNames(0).size(), 0u);
    // A negative capacity counts as no room, and a null array gives 0 even when the capacity says
    // 4.
    EXPECT_EQ(listedNames(-1).size(), 0u);
    EXPECT_EQ(bridge_list_devices(nullptr, 4), 0);
    // Three devices are attached, so capacity 2 cuts off the last one and capacity 3 takes them
    // all.
    EXPECT_EQ(listedNames(2), (std::vector<std::string>{"Ornata Chroma V2", "BlackWidow V3"}));
    EXPECT_EQ(listedNames(3).size(), 3u);
}

TEST_F(BridgeFixture, OnlyAnotherModelAttached) {
    keyboard->unplug();
    backend->setOtherDevices({{0x1532, 0x024E}});
    // Opening accepts fewer models than the listing shows: this one cannot be opened, yet it is
    // still listed.
    EXPECT_EQ(bridge_open(), -1);
    EXPECT_EQ(listedNames(4), (std::vector<std::string>{"BlackWidow V3"}));
}

TEST_F(BridgeFixture, TwoIdenticalKeyboardsGiveTwoEntries) {
    use({keyboard, std::make_shared<KeyboardEmulator>()});
    // Entries are not merged by product id or name.
    EXPECT_EQ(listedNames(4), (std::vector<std::string>{"Ornata Chroma V2", "Ornata Chroma V2"}));
}

TEST(HidrawIds, SysfsHexIdsAreParsedStrictly) {
    using linux_backend::parseHexId;
    EXPECT_EQ(parseHexId("1532"), 0x1532);
    EXPECT_EQ(parseHexId("025d"), 0x025D);
    // Sysfs attributes end in a line break, so a trailing one is accepted, and the case of the hex
    // digits does not matter.
    EXPECT_EQ(parseHexId("025D\n"), 0x025D);
    // Fewer than four digits are enough.
    EXPECT_EQ(parseHexId("02"), 2);
    EXPECT_EQ(parseHexId(nullptr), std::nullopt);
    EXPECT_EQ(parseHexId(""), std::nullopt);
    EXPECT_EQ(parseHexId("xyz"), std::nullopt);
    // 0x10000 is 65536, one more than a 16-bit id can hold, so it is refused instead of being cut
    // down to 0.
    EXPECT_EQ(parseHexId("10000"), std::nullopt);
    // The C number parsers would take a sign, or stop at the space in the next case and return
    // 0x12; both inputs must be refused here.
    EXPECT_EQ(parseHexId("-1"), std::nullopt);
    EXPECT_EQ(parseHexId("12 34"), std::nullopt);
}

}  // namespace
}  // namespace lumenkey
