// The emulator as a firmware model: what it refuses, what it shows, and how it
// tells watchers about changes.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/ReportProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace lumenkey {
namespace {

using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::ReceivedCommand;
using emulator::Rgb;
namespace r = report;

// Sends one report as the exchange would and returns the reply's status.
uint8_t exchange(KeyboardEmulator& keyboard, const r::Report& report) {
    // The transfer result and the report's verdict are separate: malformed reports also pass
    // through here and must transfer without error, with the refusal found in the returned status
    // byte. EXPECT is used since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(keyboard.setReport(std::span<const uint8_t>(report.bytes(), r::kReportSize)).ok);
    r::Report reply;
    EXPECT_TRUE(keyboard.getReport(std::span<uint8_t>(reply.bytes(), r::kReportSize)).ok);
    // The reply must echo the class and id of the command it answers, for refused commands as well
    // as accepted ones.
    EXPECT_EQ(reply.commandClass, report.commandClass);
    EXPECT_EQ(reply.commandId, report.commandId);
    return reply.status;
}

// Works on a copy, so a freshly built report can be passed straight in and sent in one expression.
r::Report withChecksum(r::Report report) {
    report.checksum = r::computeChecksum(report);
    return report;
}

// One way to spoil a valid static colour report, with the status the emulator must answer it with.
struct MalformedCase {
    std::string name;
    std::function<void(r::Report&)> damage;
    bool rechecksum;  // compute the checksum after the damage
    uint8_t status;
};

class MalformedReports : public ::testing::TestWithParam<MalformedCase> {};

// Each case gets its own emulator, so the mode must still be spectrum, the one it starts in. The
// refused report is recorded all the same, as an invalid command.
TEST_P(MalformedReports, AreAnsweredWithAnErrorAndChangeNothing) {
    const MalformedCase& c = GetParam();
    KeyboardEmulator keyboard;
    r::Report report = r::staticReport(1, 2, 3);
    // The report is made valid first, so that in the Checksum case, which is not recomputed, the
    // flipped bit is the one thing wrong.
    report.checksum = r::computeChecksum(report);
    c.damage(report);
    // Without this, a damaged field would also leave a stale checksum. DataSize and TransactionId
    // expect the same status as a bad checksum, so they could then pass without their own checks
    // being reached.
    if (c.rechecksum) {
        report.checksum = r::computeChecksum(report);
    }
    EXPECT_EQ(exchange(keyboard, report), c.status);
    EXPECT_EQ(keyboard.snapshot().mode, KeyboardMode::spectrum);
    ASSERT_EQ(keyboard.received().size(), 1u);
    EXPECT_EQ(keyboard.received()[0].kind, ReceivedCommand::Kind::invalid);
}

// A broken envelope or an impossible column run is answered with failure, while an unknown class,
// id or effect is answered with not supported. The names become part of the gtest names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedReports,
    ::testing::Values(
        MalformedCase{"Checksum", [](r::Report& rep) { rep.checksum ^= 0x01; }, false, r::kStatusFailure},
        MalformedCase{"TransactionId", [](r::Report& rep) { rep.transactionId = 0x3F; }, true, r::kStatusFailure},
        MalformedCase{"DataSize", [](r::Report& rep) { rep.dataSize = 0x0C; }, true, r::kStatusFailure},
        MalformedCase{"CommandClass", [](r::Report& rep) { rep.commandClass = 0x00; }, true, r::kStatusNotSupported},
        MalformedCase{"CommandId", [](r::Report& rep) { rep.commandId = 0x7F; }, true, r::kStatusNotSupported},
        MalformedCase{"Effect", [](r::Report& rep) { rep.arguments[2] = 0x04; }, true, r::kStatusNotSupported},
        MalformedCase{"RowRunBackwards",
                      [](r::Report& rep) {
                          // This replaces the whole report, including its checksum, which is why
                          // the case needs the recomputation. The run starts as column 5 to 5 and
                          // becomes 5 to 4.
                          rep = r::rowReport(0, 5, 5, std::vector<uint8_t>(3, 0));
                          rep.arguments[r::kRowArgLast] = 4;
                      },
                      true, r::kStatusFailure}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// A wrong length is an error of the transfer itself, unlike a malformed report of the right size:
// there is no status to read, and the report is not counted.
TEST(KeyboardEmulatorTest, AReportOfAnotherLengthFailsTheTransfer) {
    KeyboardEmulator keyboard;
    const std::vector<uint8_t> shortReport(89, 0);
    const auto result = keyboard.setReport(shortReport);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.errnoValue, EINVAL);
    EXPECT_EQ(keyboard.setReportCount(), 0);
}

// Cells beyond row 5 or column 21 are ignored without an error, so a sender gets success even for
// row 6, where nothing is shown.
TEST(KeyboardEmulatorTest, RowsOutsideTheMatrixAreDropped) {
    KeyboardEmulator keyboard;
    // The uploaded frame shows in the LEDs while custom mode is on, so this has to come before the
    // snapshot is checked.
    exchange(keyboard, withChecksum(r::customModeReport()));
    std::vector<uint8_t> colours;
    // 25 columns make 75 colour bytes and run three columns past the last one shown, column 21.
    for (int column = 0; column < 25; ++column) {
        colours.insert(colours.end(), {7, 7, 7});
    }
    EXPECT_EQ(exchange(keyboard, withChecksum(r::rowReport(5, 0, 24, colours))), r::kStatusSuccess);
    EXPECT_EQ(exchange(keyboard, withChecksum(r::rowReport(6, 0, 24, colours))), r::kStatusSuccess);
    const auto shown = keyboard.snapshot();
    EXPECT_EQ(shown.leds[5][21], (Rgb{7, 7, 7}));
    EXPECT_EQ(shown.leds[4][21], Rgb{});
}

// Two things are compared here: `leds` is what is visible now, and `customFrame` is the stored
// upload, which outlives a change of mode but not a replug.
TEST(KeyboardEmulatorTest, TheFrameStaysWhileAnotherModeShowsAndReplugForgetsIt) {
    KeyboardEmulator keyboard;
    exchange(keyboard, withChecksum(r::customModeReport()));
    exchange(keyboard, withChecksum(r::rowReport(0, 0, 0, std::vector<uint8_t>{1, 2, 3})));
    exchange(keyboard, withChecksum(r::staticReport(9, 9, 9)));
    auto shown = keyboard.snapshot();
    EXPECT_EQ(shown.leds[0][0], (Rgb{9, 9, 9}));
    EXPECT_EQ(shown.customFrame[0][0], (Rgb{1, 2, 3}));
    exchange(keyboard, withChecksum(r::customModeReport()));
    EXPECT_EQ(keyboard.snapshot().leds[0][0], (Rgb{1, 2, 3}));

    keyboard.unplug();
    EXPECT_FALSE(keyboard.snapshot().plugged);
    EXPECT_EQ(keyboard.snapshot().leds[0][0], Rgb{}) << "an unplugged keyboard is dark";
    keyboard.replug();
    shown = keyboard.snapshot();
    EXPECT_EQ(shown.mode, KeyboardMode::spectrum);
    EXPECT_EQ(shown.customFrame[0][0], Rgb{});
}

TEST(KeyboardEmulatorTest, TheRecordKeepsTheLastCommandsUpToItsLimit) {
    KeyboardEmulator keyboard;
    for (uint8_t row = 0; row < 3; ++row) {
        exchange(keyboard, withChecksum(r::rowReport(row, 0, 0, std::vector<uint8_t>{row, row, row})));
    }
    // Lowering the limit trims the existing record at once, oldest first: rows 0, 1, 2 become rows
    // 1, 2. The spectrum command then pushes out row 1.
    keyboard.setRecordLimit(2);
    auto record = keyboard.received();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].row, 1);
    exchange(keyboard, withChecksum(r::spectrumReport()));
    record = keyboard.received();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].row, 2);
    EXPECT_EQ(record[1].kind, ReceivedCommand::Kind::spectrum);

    keyboard.setRecordLimit(0);
    exchange(keyboard, withChecksum(r::customModeReport()));
    EXPECT_TRUE(keyboard.received().empty());
    EXPECT_EQ(keyboard.snapshot().mode, KeyboardMode::customFrame) << "the keyboard still takes the command";
}

TEST(KeyboardEmulatorTest, WatchersHearOfEveryReport) {
    KeyboardEmulator keyboard;
    int heard = 0;
    auto subscription = keyboard.onChange([&] { ++heard; });
    // The count is taken before the sender starts, so a change that happens before the wait begins
    // is still noticed.
    const uint64_t before = keyboard.changeCount();
    std::thread sender([&] { exchange(keyboard, withChecksum(r::spectrumReport())); });
    EXPECT_TRUE(keyboard.waitForChange(before));
    // `heard` is a plain int that the sender's exchange may change from its own thread, so it is
    // read after the join. One exchange is a write and a read-back, yet it counts as a single
    // change.
    sender.join();
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace lumenkey
