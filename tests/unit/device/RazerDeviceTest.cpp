// RazerDevice over the emulator backend: Boolean results, the connection state,
// and commands from several threads reaching the keyboard whole.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/RazerDevice.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace lumenkey {
namespace {

using emulator::EmulatorBackend;
using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::ReceivedCommand;
using emulator::Rgb;
using State = RazerDevice::ConnectionState;

// The device under test is one instance shared by the whole process, so every test has to install
// its own backend and begin and end with the device closed. Otherwise state would leak from one
// test into the next.
class RazerDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Pauses are recorded rather than slept, so the retries of a failing command cost no real
        // time.
        bridge_use_sleeper(std::make_shared<testing::RecordingSleeper>());
        bridge_use_backend(backend);
        device.close();
    }
    void TearDown() override {
        // The device is closed while this test's backend is still installed, and then both
        // replacements are withdrawn.
        device.close();
        bridge_use_backend(nullptr);
        bridge_use_sleeper(nullptr);
    }

    RazerDevice& device = RazerDevice::shared();
    // Declared before `backend`, whose initialiser uses it; members are initialised in the order
    // they are declared.
    std::shared_ptr<KeyboardEmulator> keyboard = std::make_shared<KeyboardEmulator>();
    std::shared_ptr<EmulatorBackend> backend = std::make_shared<EmulatorBackend>(keyboard);
};

// Builds a full row in the upload format: row, first column 0, last column 21, then 22 colours of
// three bytes, 69 bytes in all.
std::vector<uint8_t> rowPacket(uint8_t row, Rgb colour) {
    std::vector<uint8_t> bytes{row, 0, 21};
    for (int column = 0; column < 22; ++column) {
        bytes.insert(bytes.end(), {colour.r, colour.g, colour.b});
    }
    return bytes;
}

TEST_F(RazerDeviceFixture, SharedIsOneInstance) {
    EXPECT_EQ(&RazerDevice::shared(), &device);
}

TEST_F(RazerDeviceFixture, OpenSetsStateAndCommandsShowOnTheKeyboard) {
    EXPECT_EQ(device.state(), State::disconnected);
    ASSERT_TRUE(device.open());
    EXPECT_EQ(device.state(), State::connected);
    // Opening an open device succeeds and leaves the connection as it is, which the attempt count
    // of 1 confirms.
    EXPECT_TRUE(device.open());
    EXPECT_EQ(backend->openAttempts(), 1) << "a second open does not search";

    ASSERT_TRUE(device.setStatic(10, 20, 30));
    EXPECT_EQ(keyboard->snapshot().leds[2][5], (Rgb{10, 20, 30}));
    ASSERT_TRUE(device.setCustomMode());
    ASSERT_TRUE(device.setCustomFrame(rowPacket(1, {1, 2, 3})));
    const auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.mode, KeyboardMode::customFrame);
    EXPECT_EQ(shown.leds[1][21], (Rgb{1, 2, 3}));
    ASSERT_TRUE(device.setSpectrum());
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
}

// Being closed is checked before the content of a frame: the empty frame at the end fails here,
// though it succeeds on an open device.
TEST_F(RazerDeviceFixture, AfterCloseEveryCommandFails) {
    ASSERT_TRUE(device.open());
    device.close();
    EXPECT_EQ(device.state(), State::disconnected);
    EXPECT_FALSE(device.setCustomMode());
    EXPECT_FALSE(device.setSpectrum());
    EXPECT_FALSE(device.setStatic(1, 1, 1));
    EXPECT_FALSE(device.setCustomFrame(rowPacket(0, {})));
    EXPECT_FALSE(device.setCustomFrame({}));
}

// An empty frame has no rows to send, so it counts as success without a single transfer.
TEST_F(RazerDeviceFixture, AnEmptyFrameSucceedsWhenOpen) {
    ASSERT_TRUE(device.open());
    EXPECT_TRUE(device.setCustomFrame({}));
    EXPECT_EQ(keyboard->setReportCount(), 0);
}

// Follows one device through unplug, failed reconnect, replug and refusal. State and last error
// move independently: a failed command sets the error but not the state, and a successful
// reconnect does not clear the error.
TEST_F(RazerDeviceFixture, FailuresKeepTheStateAndNameTheReason) {
    ASSERT_TRUE(device.open());
    EXPECT_EQ(device.lastErrorDescription(), "Success");
    keyboard->unplug();
    EXPECT_FALSE(device.setCustomMode());
    EXPECT_EQ(device.state(), State::connected) << "only open, reconnect and close change the state";
    EXPECT_EQ(device.lastErrorDescription(), "NoDevice (disconnected)");

    // With no keyboard to find, reconnect gives up the old connection and the state drops to
    // disconnected.
    EXPECT_FALSE(device.reconnect());
    EXPECT_EQ(device.state(), State::disconnected);

    keyboard->replug();
    EXPECT_TRUE(device.reconnect());
    EXPECT_EQ(device.state(), State::connected);
    // The keyboard answers this command, with a refusing status, so no transfer fails and the
    // description still names the earlier unplug.
    keyboard->rejectNext(0x03);
    EXPECT_FALSE(device.setSpectrum());
    EXPECT_EQ(device.lastErrorDescription(), "NoDevice (disconnected)") << "a refusal leaves the last failure";
}

TEST(RazerDeviceError, Descriptions) {
    using Error = RazerDevice::DeviceError;
    EXPECT_EQ(Error::usbFailure("pipe stalled").errorDescription(), "USB failure: pipe stalled");
    EXPECT_EQ(Error::notFound().errorDescription(), "Keyboard not found");
    EXPECT_EQ(Error::protocolError().errorDescription(), "Protocol error");
    // Errors compare by value, including the message: two USB failures with different texts are
    // not equal.
    EXPECT_EQ(Error::notFound(), Error::notFound());
    EXPECT_NE(Error::usbFailure("a"), Error::usbFailure("b"));
}

// Two callers upload multi-row frames at once; every call's rows must reach the
// keyboard together and in order, never mixed with the other caller's.
TEST_F(RazerDeviceFixture, CallsFromTwoThreadsNeverInterleave) {
    ASSERT_TRUE(device.open());
    // Two callers with 200 calls of six rows give 2400 commands, so the emulator's default record
    // limit must be at least that for the size check below to hold.
    constexpr int kCalls = 200;
    // The colour tells which caller a row came from, since the record itself does not name the
    // sending thread.
    const Rgb colours[2] = {{200, 0, 0}, {0, 0, 200}};
    std::vector<uint8_t> frames[2];
    for (int caller = 0; caller < 2; ++caller) {
        for (uint8_t row = 0; row < 6; ++row) {
            const auto packet = rowPacket(row, colours[caller]);
            frames[caller].insert(frames[caller].end(), packet.begin(), packet.end());
        }
    }
    std::vector<std::thread> callers;
    // Each thread touches its own element, and the sums are read after both joins, so no lock is
    // needed.
    int failures[2] = {0, 0};
    for (int caller = 0; caller < 2; ++caller) {
        // `caller` is captured by value because the loop changes it while the threads run;
        // everything else outlives the joins and is captured by reference.
        callers.emplace_back([&, caller] {
            for (int call = 0; call < kCalls; ++call) {
                if (!device.setCustomFrame(frames[caller])) {
                    ++failures[caller];
                }
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(failures[0] + failures[1], 0);

    const auto received = keyboard->received();
    ASSERT_EQ(received.size(), static_cast<size_t>(2 * kCalls * 6));
    // The record is cut into groups of six, and the first row of each group names its owner. Call
    // 3, for example, is commands 18 to 23, which must be rows 0 to 5 in that owner's colour.
    for (size_t call = 0; call < received.size() / 6; ++call) {
        const Rgb owner = received[call * 6].colours.at(0);
        for (size_t row = 0; row < 6; ++row) {
            const ReceivedCommand& command = received[call * 6 + row];
            ASSERT_EQ(command.kind, ReceivedCommand::Kind::row);
            EXPECT_EQ(command.row, row) << "call " << call;
            EXPECT_EQ(command.colours.at(0), owner) << "call " << call << " row " << row;
        }
    }
}

// The close may fall before, between or after the uploads, so the number of completed calls is
// left open. What must hold is that no call is cut in the middle.
TEST_F(RazerDeviceFixture, OpenAndCloseFromAnotherThreadWaitForAnUploadInProgress) {
    ASSERT_TRUE(device.open());
    std::vector<uint8_t> frame;
    for (uint8_t row = 0; row < 6; ++row) {
        const auto packet = rowPacket(row, {9, 9, 9});
        frame.insert(frame.end(), packet.begin(), packet.end());
    }
    std::thread uploader([&] {
        for (int i = 0; i < 20; ++i) {
            // The result is ignored on purpose: calls made after the close fail and send nothing.
            device.setCustomFrame(frame);
        }
    });
    device.close();
    uploader.join();
    // Whatever ran before the close went out whole: six rows per call.
    EXPECT_EQ(keyboard->received().size() % 6, 0u);
    // The uploader does not open the device, so the close decides the final state whichever thread
    // got there first.
    EXPECT_EQ(device.state(), State::disconnected);
}

// A frame handed over as one job: rows in order, one result per row, and the
// job asks before each row whether to go on.
TEST_F(RazerDeviceFixture, FrameRowsReportPerRowAndStopWhenAsked) {
    ASSERT_TRUE(device.open());
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t row = 0; row < 6; ++row) {
        packets.push_back(rowPacket(row, {row, 1, 2}));
    }
    const std::vector<std::span<const uint8_t>> views(packets.begin(), packets.end());
    using R = RazerDevice::RowResult;

    struct Case {
        const char* name;
        std::function<bool(int asked)> keepGoing;  // `asked`: rows asked about so far
        std::vector<R> expected;
        size_t rowsReceived;
    };
    const std::vector<Case> cases = {
        {"all rows", [](int) { return true; }, std::vector<R>(6, R::succeeded), 6},
        {"stopped before row 2", [](int asked) { return asked < 2; },
         {R::succeeded, R::succeeded, R::notSent, R::notSent, R::notSent, R::notSent}, 2},
        // Unplugged while the job runs: the rows after it fail, each on its own.
        {"unplugged before row 3",
         [this](int asked) {
             if (asked == 3) {
                 keyboard->unplug();
             }
             return true;
         },
         {R::succeeded, R::succeeded, R::succeeded, R::failed, R::failed, R::failed}, 3},
    };
    // Each case once with the results returned, once written where the caller says.
    for (const auto& c : cases) {
        for (const bool intoArray : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (intoArray ? ", into an array" : ""));
            keyboard->replug();
            ASSERT_TRUE(device.reconnect());
            keyboard->clearReceived();
            int asked = 0;
            if (intoArray) {
                std::array<R, 6> results{};
                device.setCustomFrameRows(views, results, [&] { return c.keepGoing(asked++); });
                EXPECT_EQ(std::vector<R>(results.begin(), results.end()), c.expected);
            } else {
                EXPECT_EQ(device.setCustomFrameRows(views, [&] { return c.keepGoing(asked++); }), c.expected);
            }
            const auto received = keyboard->received();
            ASSERT_EQ(received.size(), c.rowsReceived);
            for (size_t row = 0; row < received.size(); ++row) {
                EXPECT_EQ(received[row].row, row);
            }
        }
    }
}

// The same rule as for the byte stream upload, here for the row-by-row job against a competing
// single command.
TEST_F(RazerDeviceFixture, AFrameJobIsNeverInterleavedWithAnotherCommand) {
    ASSERT_TRUE(device.open());
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t row = 0; row < 6; ++row) {
        packets.push_back(rowPacket(row, {7, 7, 7}));
    }
    const std::vector<std::span<const uint8_t>> views(packets.begin(), packets.end());
    constexpr int kCalls = 100;
    // The number of spectrum commands that land between two frames is left to the scheduler; the
    // check below looks only at where they land.
    std::thread other([&] {
        for (int call = 0; call < kCalls; ++call) {
            device.setSpectrum();
        }
    });
    for (int call = 0; call < kCalls; ++call) {
        device.setCustomFrameRows(views, [] { return true; });
    }
    other.join();

    // Tracks the row expected next. After row 5 it wraps to 0, the one point where another command
    // may appear.
    int nextRow = 0;
    for (const auto& command : keyboard->received()) {
        if (command.kind == ReceivedCommand::Kind::row) {
            ASSERT_EQ(command.row, nextRow);
            nextRow = (nextRow + 1) % 6;
        } else {
            ASSERT_EQ(nextRow, 0) << "a command between the rows of one frame";
        }
    }
}

// The engine's stop, from another thread while a frame job runs on the render
// thread: the run is ended first, then the spectrum command is handed in. The
// job sends no row after the one in progress, and the command follows it.
TEST_F(RazerDeviceFixture, AStopFromAnotherThreadEndsAFrameJobBetweenRows) {
    ASSERT_TRUE(device.open());
    keyboard->clearReceived();
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t row = 0; row < 6; ++row) {
        packets.push_back(rowPacket(row, {5, 5, 5}));
    }
    const std::vector<std::span<const uint8_t>> views(packets.begin(), packets.end());
    // The mutex guards `atRow2` and `stopped`, which both sides use. `asked` and `results` belong
    // to the render thread until it is joined.
    std::mutex m;
    std::condition_variable cv;
    bool atRow2 = false;
    bool stopped = false;

    std::vector<RazerDevice::RowResult> results;
    std::thread render([&] {
        int asked = 0;
        results = device.setCustomFrameRows(views, [&] {
            std::unique_lock lock(m);
            // True on the third question, when rows 0 and 1 are out and row 2 is still to be
            // decided.
            if (asked++ == 2) {
                atRow2 = true;
                cv.notify_all();
                // Held inside the job until the run has ended.
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return stopped; });
            }
            // Normally false here, after the wait has seen the stop. If the wait times out it is
            // true, so the job carries on and the expectations fail instead of the test hanging.
            return !stopped;
        });
    });
    {
        std::unique_lock lock(m);
        // Holding back until the job stands before row 2 fixes the number of rows sent at two,
        // whatever the scheduling.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return atRow2; }));
    }
    // The flag has to be set before the command is handed in. The command waits for the running
    // job, and the job waits for the flag, so the reverse order would stall both until the
    // ten-second limit.
    std::thread stopper([&] {
        {
            std::lock_guard lock(m);
            stopped = true;
        }
        cv.notify_all();
        EXPECT_TRUE(device.setSpectrum());
    });
    stopper.join();
    render.join();

    using R = RazerDevice::RowResult;
    EXPECT_EQ(results, (std::vector<R>{R::succeeded, R::succeeded, R::notSent, R::notSent, R::notSent, R::notSent}));
    std::vector<ReceivedCommand::Kind> kinds;
    for (const auto& command : keyboard->received()) {
        kinds.push_back(command.kind);
    }
    using K = ReceivedCommand::Kind;
    // The spectrum command comes last, which shows that it waited for the job and that no row
    // followed it.
    EXPECT_EQ(kinds, (std::vector<K>{K::row, K::row, K::spectrum}));
}

TEST_F(RazerDeviceFixture, CountsFailedTransfersRetriedOnesToo) {
    ASSERT_TRUE(device.open());
    // The device is shared between tests, so the counter may already be above zero; the test
    // compares against this starting value.
    const uint64_t before = device.transferFailures();
    // One failed write that the retry carries through: the command succeeds.
    keyboard->failTransfers(emulator::TransferDirection::setReport, 1, emulator::TransferFailure::notResponding());
    EXPECT_TRUE(device.setCustomMode());
    // The failed first attempt is counted although the command succeeded. The second command meets
    // no fault and leaves the counter alone.
    EXPECT_EQ(device.transferFailures(), before + 1);
    EXPECT_TRUE(device.setCustomMode());
    EXPECT_EQ(device.transferFailures(), before + 1);
}

}  // namespace
}  // namespace lumenkey
