// The report exchange and the frame upload, driven against the keyboard
// emulator through the Transport seam, with the pauses recorded instead of slept.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/ReportProtocol.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

using emulator::EmulatorBackend;
using emulator::KeyboardEmulator;
using emulator::KeyboardMode;
using emulator::ReceivedCommand;
using emulator::Rgb;
using emulator::TransferDirection;
using emulator::TransferFailure;
namespace r = report;

// Pause between writing a report and reading back its reply. The three below are the growing
// pauses before the second, third and fourth attempt.
constexpr double kWait = r::kReplyWaitSeconds;
constexpr double kMs1 = 1e-3;
constexpr double kMs5 = 5e-3;
constexpr double kMs25 = 25e-3;
constexpr int32_t kUntouched = 0x1234;  // last-error value that no transfer produces

// Drives the exchange directly over a transport of its own, without the shared device, so every
// test starts with a fresh keyboard, an empty list of pauses and an untouched last error.
class ExchangeFixture : public ::testing::Test {
protected:
    ExchangeFixture()
        : keyboard(std::make_shared<KeyboardEmulator>()), backend(keyboard), transport(backend.openKeyboard()) {}

    // `lastError` is an atomic, which cannot be copied, so the context has to refer to the
    // fixture's own; the tests read the outcome there after the call.
    r::ExchangeContext context() { return r::ExchangeContext{transport.get(), sleeper, lastError}; }
    // Takes a copy, so the checksum that sending writes is lost to the caller. Tests that look at
    // the report afterwards call `r::sendReport` themselves.
    int32_t send(r::Report report) { return r::sendReport(context(), report); }

    // The order of these three matters: the backend is built from the keyboard and the transport
    // is opened from the backend, in declaration order.
    std::shared_ptr<KeyboardEmulator> keyboard;
    EmulatorBackend backend;
    std::unique_ptr<Transport> transport;
    testing::RecordingSleeper sleeper;
    std::atomic<int32_t> lastError{kUntouched};
};

// --- checksum and report layout ----------------------------------------------

TEST(ReportChecksum, CustomModeAndSpectrumReportsCarryTheirKnownChecksums) {
    r::Report custom = r::customModeReport();
    r::Report spectrum = r::spectrumReport();
    EXPECT_EQ(r::computeChecksum(custom), 0x09);
    EXPECT_EQ(r::computeChecksum(spectrum), 0x0C);
}

TEST(ReportChecksum, StatusTransactionIdAndLastByteTakeNoPart) {
    r::Report report = r::staticReport(10, 20, 30);
    const uint8_t expected = r::computeChecksum(report);
    // All three excluded fields are changed together, and the checksum must stay as it was. The
    // arguments start at byte 8, so index 79 below is byte 87, and flipping one bit there must be
    // noticed.
    report.status = 0xFF;
    report.transactionId = 0x3F;
    report.reserved = 0xAA;
    EXPECT_EQ(r::computeChecksum(report), expected);
    report.arguments[79] ^= 0x01;  // byte 87, the last one covered
    EXPECT_NE(r::computeChecksum(report), expected);
}

// The checksum goes into the caller's own object, not a private copy, so a report can be built
// without one and is complete after sending.
TEST_F(ExchangeFixture, TheChecksumIsWrittenIntoTheCallersReport) {
    r::Report report = r::customModeReport();
    ASSERT_EQ(r::sendReport(context(), report), r::kOk);
    EXPECT_EQ(report.checksum, 0x09);
}

// --- the exchange ----------------------------------------------------------------

struct ExchangeCase {
    std::string name;
    // Prepares the emulator before the exchange; null stands for a healthy keyboard.
    std::function<void(KeyboardEmulator&)> fault;
    int32_t result;
    // Every pause in order, so the list also shows how many attempts were made and which of them
    // got as far as waiting for a reply.
    std::vector<double> sleeps;
    int32_t lastError;
    int setReports;  // SET_REPORT transfers that reached the keyboard
};

class ExchangeTable : public ExchangeFixture, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, ResultDelaysAndLastError) {
    const ExchangeCase& c = GetParam();
    // Calling an empty std::function throws, so the healthy case has to be skipped here.
    if (c.fault) {
        c.fault(*keyboard);
    }
    r::Report report = r::staticReport(1, 2, 3);
    EXPECT_EQ(r::sendReport(context(), report), c.result);
    // The doubles are compared exactly, which works because the pauses must arrive as the very
    // same constants, without arithmetic on them.
    EXPECT_EQ(sleeper.requested(), c.sleeps);
    EXPECT_EQ(lastError.load(), c.lastError);
    EXPECT_EQ(keyboard->setReportCount(), c.setReports);
}

// The outer call fixes the count and the failure, and the inner function is run later by the test.
// It captures by copy because the outer arguments are gone by then.
const auto failSet = [](int n, TransferFailure f) {
    return [=](KeyboardEmulator& k) { k.failTransfers(TransferDirection::setReport, n, f); };
};
const auto failGet = [](int n, TransferFailure f) {
    return [=](KeyboardEmulator& k) { k.failTransfers(TransferDirection::getReport, n, f); };
};
const auto reply = [](uint8_t status) { return [=](KeyboardEmulator& k) { k.rejectNext(status); }; };

// An exchange makes up to four attempts. Failed transfers and busy replies are retried, while a
// refusal or a reply to another command ends it at once. A failed write skips the reply wait, so
// four of them leave just the pauses 1, 5 and 25 ms. Three busy replies cost four waits and three
// pauses, seven entries in all. Failed writes do not count as reports that reached the keyboard.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTable,
    ::testing::Values(
        ExchangeCase{"Success", nullptr, r::kOk, {kWait}, kUntouched, 1},
        ExchangeCase{"Status00IsSuccess", reply(0x00), r::kOk, {kWait}, kUntouched, 1},
        ExchangeCase{"Status06IsSuccess", reply(0x06), r::kOk, {kWait}, kUntouched, 1},
        ExchangeCase{"StatusFFIsSuccess", reply(0xFF), r::kOk, {kWait}, kUntouched, 1},
        ExchangeCase{"Status03RefusedAtOnce", reply(0x03), r::kRefused, {kWait}, kUntouched, 1},
        ExchangeCase{"Status04RefusedAtOnce", reply(0x04), r::kRefused, {kWait}, kUntouched, 1},
        ExchangeCase{"Status05RefusedAtOnce", reply(0x05), r::kRefused, {kWait}, kUntouched, 1},
        ExchangeCase{"OtherCommandRefusedAtOnce", [](KeyboardEmulator& k) { k.replyWithOtherCommand(1); },
                     r::kRefused, {kWait}, kUntouched, 1},
        ExchangeCase{"BusyThreeTimesThenDone", [](KeyboardEmulator& k) { k.replyBusy(3); }, r::kOk,
                     {kWait, kMs1, kWait, kMs5, kWait, kMs25, kWait}, kUntouched, 4},
        ExchangeCase{"BusyFourTimes", [](KeyboardEmulator& k) { k.replyBusy(4); }, r::kRefused,
                     {kWait, kMs1, kWait, kMs5, kWait, kMs25, kWait}, kUntouched, 4},
        ExchangeCase{"WriteFailsOnceThenDone", failSet(1, TransferFailure::noDevice()), r::kOk, {kMs1, kWait},
                     ioreturn::kNoDevice, 1},
        ExchangeCase{"WriteFailsEveryTime", failSet(4, TransferFailure::notResponding()), r::kTransferFailed,
                     {kMs1, kMs5, kMs25}, ioreturn::kNotResponding, 0},
        ExchangeCase{"ReadBackFailsEveryTime", failGet(4, TransferFailure::badArgument()), r::kTransferFailed,
                     {kWait, kMs1, kWait, kMs5, kWait, kMs25, kWait}, ioreturn::kBadArgument, 4},
        ExchangeCase{"WritesFailThenBusyOnTheLastAttempt",
                     [](KeyboardEmulator& k) {
                         // Three writes fail and the fourth gets through but is answered busy. The
                         // last attempt decides the result, so it is a refusal, while the last
                         // error still holds the transfer failure from before.
                         k.failTransfers(TransferDirection::setReport, 3, TransferFailure::noDevice());
                         k.replyBusy(1);
                     },
                     r::kRefused, {kMs1, kMs5, kMs25, kWait}, ioreturn::kNoDevice, 1},
        ExchangeCase{"BusyThenReadBackFailsOnTheLastAttempt",
                     [](KeyboardEmulator& k) {
                         k.replyBusy(3);
                         // An EIO from the system shows up in the last error as the general
                         // `ioreturn::kError`.
                         k.failTransfers(TransferDirection::getReport, 4, TransferFailure::fromErrno(EIO));
                     },
                     r::kTransferFailed, {kWait, kMs1, kWait, kMs5, kWait, kMs25, kWait}, ioreturn::kError, 4},
        ExchangeCase{"TransferFailureThenOtherCommandKeepsTheFailure",
                     [](KeyboardEmulator& k) {
                         // The second attempt reaches the keyboard and gets a reply to another
                         // command, which is refused without a further try. A refusal does not
                         // write the last error, so the earlier failure stays.
                         k.failTransfers(TransferDirection::setReport, 1, TransferFailure::noDevice());
                         k.replyWithOtherCommand(1);
                     },
                     r::kRefused, {kMs1, kWait}, ioreturn::kNoDevice, 1},
        ExchangeCase{"Unplugged", [](KeyboardEmulator& k) { k.unplug(); }, r::kTransferFailed,
                     {kMs1, kMs5, kMs25}, ioreturn::kNoDevice, 0}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

// The missing transport is noticed before any work: the report keeps its zero checksum, nothing is
// slept and the last error is not touched.
TEST_F(ExchangeFixture, NoKeyboardOpenReturnsMinusOneAndSendsNothing) {
    r::Report report = r::customModeReport();
    const r::ExchangeContext none{nullptr, sleeper, lastError};
    EXPECT_EQ(r::sendReport(none, report), r::kNotOpen);
    EXPECT_EQ(report.checksum, 0) << "nothing is computed";
    EXPECT_TRUE(sleeper.requested().empty());
    EXPECT_EQ(lastError.load(), kUntouched);
}

// The emulator records a command even when it answers busy, so two busy replies and the final
// success leave three entries, which must be identical.
TEST_F(ExchangeFixture, RetriesSendTheSameBytes) {
    keyboard->replyBusy(2);
    r::Report report = r::staticReport(7, 8, 9);
    ASSERT_EQ(r::sendReport(context(), report), r::kOk);
    const auto received = keyboard->received();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& command : received) {
        EXPECT_EQ(command.kind, ReceivedCommand::Kind::staticColour);
        EXPECT_EQ(command.colour, (Rgb{7, 8, 9}));
    }
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::staticColour);
}

TEST_F(ExchangeFixture, TheFourCommandsReachTheKeyboardAsSent) {
    r::Report custom = r::customModeReport();
    ASSERT_EQ(r::sendReport(context(), custom), r::kOk);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame);

    // Three different channel values, so a swapped order of red, green and blue would show.
    r::Report colour = r::staticReport(0xFF, 0x80, 0x01);
    ASSERT_EQ(r::sendReport(context(), colour), r::kOk);
    auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.mode, KeyboardMode::staticColour);
    EXPECT_EQ(shown.leds[5][21], (Rgb{0xFF, 0x80, 0x01}));

    r::Report spectrum = r::spectrumReport();
    ASSERT_EQ(r::sendReport(context(), spectrum), r::kOk);
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);

    // A report the emulator found malformed would be recorded as invalid, and its `problem` text
    // then explains the failure.
    for (const auto& command : keyboard->received()) {
        EXPECT_NE(command.kind, ReceivedCommand::Kind::invalid) << command.problem;
    }
}

// --- the frame upload ------------------------------------------------------------

// One packet: row, first, last, then a colour per column derived from the cell.
std::vector<uint8_t> packet(uint8_t row, uint8_t first, uint8_t last) {
    // The header counts both end columns, so a packet is 3 + 3 × (last − first + 1) bytes: 69 for
    // columns 0 to 21.
    std::vector<uint8_t> bytes{row, first, last};
    // The counter is an int, because with last = 255 a uint8_t would wrap to 0 and the loop would
    // not end.
    for (int column = first; column <= last; ++column) {
        // Row and column both go into the colour, so a cell shown in the wrong place is caught.
        // Row 1, column 21 gives 41, 212, 179. Beyond the matrix the casts wrap: column 30 gives
        // 302, stored as 46.
        bytes.push_back(static_cast<uint8_t>(row * 40 + 1));
        bytes.push_back(static_cast<uint8_t>(column * 10 + 2));
        bytes.push_back(static_cast<uint8_t>(200 - column));
    }
    return bytes;
}

// Has to use the same formula as `packet`, since the tests compare what the keyboard shows with
// this.
Rgb cellColour(int row, int column) {
    return Rgb{static_cast<uint8_t>(row * 40 + 1), static_cast<uint8_t>(column * 10 + 2),
               static_cast<uint8_t>(200 - column)};
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A raw stream with the result expected for the whole upload and the number of rows sent before it
// ended.
struct UploadCase {
    std::string name;
    std::vector<uint8_t> stream;
    int32_t result;
    int rowReports;  // row reports that reached the keyboard
};

class UploadTable : public ExchangeFixture, public ::testing::WithParamInterface<UploadCase> {};

// Also checks that whatever was sent was a well-formed row, and that a refused stream leaves the
// last error alone, since no transfer failed.
TEST_P(UploadTable, ResultAndReportsSent) {
    const UploadCase& c = GetParam();
    EXPECT_EQ(r::uploadFrame(context(), c.stream.data(), static_cast<int32_t>(c.stream.size())), c.result);
    EXPECT_EQ(keyboard->setReportCount(), c.rowReports);
    for (const auto& command : keyboard->received()) {
        EXPECT_EQ(command.kind, ReceivedCommand::Kind::row) << command.problem;
    }
    EXPECT_EQ(lastError.load(), kUntouched);
}

// Leaves the last header as it was, so the packet promises one byte more than the stream holds.
std::vector<uint8_t> withoutLastByte(std::vector<uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
}

// Packets are checked one at a time as the upload reaches them, not all beforehand. With a
// 26-column packet in the middle of three, the first is sent, the second is refused and the third
// is not reached, so one report arrives. The widest run that fits a report is 25 columns, or 75
// colour bytes. The shortest valid packet is six bytes, which is why a bare header is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadTable,
    ::testing::Values(
        UploadCase{"Empty", {}, r::kOk, 0},
        UploadCase{"OneSingleColumnPacket", packet(2, 0, 0), r::kOk, 1},
        UploadCase{"SixFullRows",
                   concat({packet(0, 0, 21), packet(1, 0, 21), packet(2, 0, 21), packet(3, 0, 21), packet(4, 0, 21),
                           packet(5, 0, 21)}),
                   r::kOk, 6},
        UploadCase{"TwentyFiveColumnsFitOneReport", packet(0, 0, 24), r::kOk, 1},
        UploadCase{"TwoBytes", {0, 0}, r::kRefused, 0},
        UploadCase{"HeaderOnly", {0, 0, 0}, r::kRefused, 0},
        UploadCase{"LastBeforeFirst", concat({packet(0, 0, 3), {1, 5, 4, 0, 0, 0}}), r::kRefused, 1},
        UploadCase{"LastPacketShortByOneByte", withoutLastByte(concat({packet(0, 0, 21), packet(1, 0, 21)})),
                   r::kRefused, 1},
        UploadCase{"TwentySixColumnsRefusedUnsent", concat({packet(0, 0, 21), packet(1, 0, 25), packet(2, 0, 21)}),
                   r::kRefused, 1},
        UploadCase{"WidestRunRefusedUnsent", packet(0, 0, 255), r::kRefused, 0}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

TEST_F(ExchangeFixture, AFullFrameShowsOnTheKeyboard) {
    // Without custom mode the rows would be stored but not shown, and the LED comparison below
    // would fail.
    ASSERT_EQ(send(r::customModeReport()), r::kOk);
    std::vector<uint8_t> frame;
    for (uint8_t row = 0; row < 6; ++row) {
        const auto p = packet(row, 0, 21);
        frame.insert(frame.end(), p.begin(), p.end());
    }
    // The stream carries no count of rows; it is six packets of 69 bytes, 414 in all, and each
    // header tells where the next packet starts.
    ASSERT_EQ(r::uploadFrame(context(), frame.data(), static_cast<int32_t>(frame.size())), r::kOk);
    const auto shown = keyboard->snapshot();
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 22; ++column) {
            EXPECT_EQ(shown.leds[row][column], cellColour(row, column)) << row << "," << column;
        }
    }
}

TEST_F(ExchangeFixture, ASingleColumnPacketColoursOneKey) {
    ASSERT_EQ(send(r::customModeReport()), r::kOk);
    // First and last column are both 7, which means one column, not none: three header bytes and
    // one colour make the six bytes passed below. The neighbours on both sides must stay dark.
    const std::vector<uint8_t> stream{3, 7, 7, 0x11, 0x22, 0x33};
    ASSERT_EQ(r::uploadFrame(context(), stream.data(), 6), r::kOk);
    const auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.leds[3][7], (Rgb{0x11, 0x22, 0x33}));
    EXPECT_EQ(shown.leds[3][6], Rgb{});
    EXPECT_EQ(shown.leds[3][8], Rgb{});
}

// There is no rollback: row 0 was sent before the 31-column packet was reached, so the keyboard is
// left with part of the frame.
TEST_F(ExchangeFixture, APacketRefusedMidStreamLeavesEarlierRowsShown) {
    ASSERT_EQ(send(r::customModeReport()), r::kOk);
    const auto stream = concat({packet(0, 0, 21), packet(1, 0, 30)});
    ASSERT_EQ(r::uploadFrame(context(), stream.data(), static_cast<int32_t>(stream.size())), r::kRefused);
    const auto shown = keyboard->snapshot();
    EXPECT_EQ(shown.leds[0][21], cellColour(0, 21));
    EXPECT_EQ(shown.leds[1][0], Rgb{});
}

// A report that fails is treated differently from a malformed packet: the upload carries on with
// the next row and returns the failure at the end.
TEST_F(ExchangeFixture, AFailedReportDoesNotStopTheUploadAndItsCodeIsReturned) {
    const auto stream = concat({packet(0, 0, 21), packet(1, 0, 21), packet(2, 0, 21)});
    // Four failures use up all attempts of the first report, so the remaining two meet a working
    // keyboard.
    keyboard->failTransfers(TransferDirection::setReport, 4, TransferFailure::noDevice());
    EXPECT_EQ(r::uploadFrame(context(), stream.data(), static_cast<int32_t>(stream.size())), r::kTransferFailed);
    EXPECT_EQ(keyboard->setReportCount(), 2) << "the second and third packets still went out";
    EXPECT_EQ(lastError.load(), ioreturn::kNoDevice);
}

TEST_F(ExchangeFixture, TheLastFailedReportNamesTheResult) {
    const auto stream = concat({packet(0, 0, 21), packet(1, 0, 21), packet(2, 0, 21)});
    keyboard->failTransfers(TransferDirection::setReport, 4, TransferFailure::noDevice());
    // Refuse the third report: armed once the second one has arrived.
    auto subscription = keyboard->onChange([this] {
        // Failed writes are not counted, so a count of 1 means the second report has arrived. The
        // watcher calls back into the keyboard, so the emulator must allow that during a
        // notification.
        if (keyboard->setReportCount() == 1) {
            keyboard->rejectNext(r::kStatusFailure);
        }
    });
    // The first report ended in a transfer failure and a later one in a refusal; the later code
    // replaces the earlier one.
    EXPECT_EQ(r::uploadFrame(context(), stream.data(), static_cast<int32_t>(stream.size())), r::kRefused);
    EXPECT_EQ(keyboard->setReportCount(), 2);
}

// The check for an open keyboard comes before the one for length, so an empty stream is not
// reported as success here.
TEST_F(ExchangeFixture, NoKeyboardOpenIsMinusOneEvenForAnEmptyStream) {
    const r::ExchangeContext none{nullptr, sleeper, lastError};
    const std::vector<uint8_t> stream = packet(0, 0, 21);
    EXPECT_EQ(r::uploadFrame(none, stream.data(), 0), r::kNotOpen);
    EXPECT_EQ(r::uploadFrame(none, stream.data(), static_cast<int32_t>(stream.size())), r::kNotOpen);
}

// A negative length is treated like an empty stream, although the pointer refers to a valid
// packet: success, with no report sent.
TEST_F(ExchangeFixture, ANegativeLengthSendsNothing) {
    const std::vector<uint8_t> stream = packet(0, 0, 21);
    EXPECT_EQ(r::uploadFrame(context(), stream.data(), -5), r::kOk);
    EXPECT_EQ(keyboard->setReportCount(), 0);
}

// A null pointer is accepted with length 0 alone. The 69 is the size of one full row, so the
// length by itself would be plausible and the refusal comes from the missing bytes.
TEST_F(ExchangeFixture, ALengthWithoutBytesIsRefused) {
    EXPECT_EQ(r::uploadFrame(context(), nullptr, 69), r::kRefused);
    EXPECT_EQ(r::uploadFrame(context(), nullptr, 0), r::kOk);
    EXPECT_EQ(keyboard->setReportCount(), 0);
}

}  // namespace
}  // namespace lumenkey
