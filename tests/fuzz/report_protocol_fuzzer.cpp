// The report exchange and the row-packet upload against a keyboard that
// answers anything: transfers fail with any code, replies carry any bytes or
// echo the command with any status, and the row-packet stream is any bytes.
// Checked: only the four result codes; at most four attempts per report, each
// sending the same checksummed bytes; a read-back only after a write went
// through; the last-error cell holds the last failed transfer's code; and the
// upload sends exactly the well-formed packets before the first malformed one,
// each as its own row report.

#include "lowlevel/ReportProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace lumenkey;
using namespace lumenkey::report;

// What reached the keyboard and every pause, in order: a write after a retry
// pause is another attempt at the same report, any other write starts a report.
struct Event {
    bool isWrite = false;
    double pause = 0;      // a pause
    Report written;        // a write
};

class NoSleep final : public Sleeper {
public:
    explicit NoSleep(std::vector<Event>& log) : log_(log) {}
    void sleep(double seconds) override {
        total += seconds;
        log_.push_back(Event{false, seconds, {}});
    }
    double total = 0;

private:
    std::vector<Event>& log_;
};

class FuzzedTransport final : public Transport {
public:
    FuzzedTransport(FuzzedDataProvider& input, std::vector<Event>& log) : input_(input), log_(log) {}

    int32_t controlRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                           uint16_t wLength, uint8_t* data) override {
        FUZZ_CHECK(wValue == kReportValue && wIndex == kReportIndex && wLength == kReportSize, "request fields");
        const bool isSet = bmRequestType == kRequestTypeOut && bRequest == kSetReport;
        const bool isGet = bmRequestType == kRequestTypeIn && bRequest == kGetReport;
        FUZZ_CHECK(isSet || isGet, "a SET_REPORT or a GET_REPORT");
        if (isSet) {
            Report sent;
            std::memcpy(sent.bytes(), data, kReportSize);
            FUZZ_CHECK(sent.status == 0 && sent.transactionId == kTransactionId && sent.reserved == 0,
                       "fixed bytes of a command");
            FUZZ_CHECK(sent.checksum == computeChecksum(sent), "the checksum");
            sets.push_back(sent);
            log_.push_back(Event{true, 0, sent});
            readBackAllowed_ = false;
        } else {
            FUZZ_CHECK(readBackAllowed_, "a read-back only after a write went through");
            readBackAllowed_ = false;
        }

        const uint8_t choice = input_.ConsumeIntegral<uint8_t>();
        if (choice < 48) {
            int32_t code = input_.ConsumeIntegral<int32_t>();
            code = code == 0 ? ioreturn::kNoDevice : code;
            lastFailure = code;
            return code;
        }
        if (isSet) {
            readBackAllowed_ = true;
        } else if (choice < 200) {
            // The keyboard answers this command, with any status.
            std::memcpy(data, sets.back().bytes(), kReportSize);
            data[0] = input_.ConsumeIntegral<uint8_t>();
        } else {
            const auto bytes = input_.ConsumeBytes<uint8_t>(kReportSize);
            if (!bytes.empty()) {
                std::memcpy(data, bytes.data(), bytes.size());  // the rest stays as cleared
            }
        }
        return ioreturn::kSuccess;
    }

    std::vector<Report> sets;
    std::optional<int32_t> lastFailure;

private:
    FuzzedDataProvider& input_;
    std::vector<Event>& log_;
    bool readBackAllowed_ = false;
};

bool isResultCode(int32_t code) {
    return code == kOk || code == kNotOpen || code == kTransferFailed || code == kRefused;
}

// The reports in the log from `from` on, each by its first write. Retries of
// one report repeat its bytes after the pauses 1, 5 and 25 ms, in that order.
std::vector<Report> reportsIn(const std::vector<Event>& log, size_t from) {
    std::vector<Report> reports;
    int attempts = 0;
    bool retryPause = false;
    for (size_t i = from; i < log.size(); ++i) {
        const Event& event = log[i];
        if (!event.isWrite) {
            if (event.pause != kReplyWaitSeconds) {
                FUZZ_CHECK(attempts >= 1 && attempts <= 3 &&
                               event.pause == kRetryDelaySeconds[static_cast<size_t>(attempts - 1)],
                           "the retry pauses 1, 5, 25 ms");
                retryPause = true;
            }
            continue;
        }
        if (retryPause) {
            FUZZ_CHECK(std::memcmp(event.written.bytes(), reports.back().bytes(), kReportSize) == 0,
                       "a retry sends the same bytes");
            ++attempts;
        } else {
            reports.push_back(event.written);
            attempts = 1;
        }
        retryPause = false;
        FUZZ_CHECK(attempts <= 4, "at most four attempts per report");
    }
    return reports;
}

// The well-formed packets before the first malformed one, and whether one is.
struct ExpectedPackets {
    std::vector<std::vector<uint8_t>> packets;
    bool malformed = false;
};
ExpectedPackets splitPackets(const std::vector<uint8_t>& stream) {
    ExpectedPackets expected;
    size_t position = 0;
    while (position < stream.size()) {
        if (stream.size() - position < 3 || stream[position + 2] < stream[position + 1]) {
            expected.malformed = true;
            break;
        }
        const size_t columns = size_t{stream[position + 2]} - stream[position + 1] + 1;
        const size_t length = 3 + 3 * columns;
        if (columns > kMaxColumnsPerReport || stream.size() - position < length) {
            expected.malformed = true;
            break;
        }
        expected.packets.emplace_back(stream.begin() + static_cast<ptrdiff_t>(position),
                                      stream.begin() + static_cast<ptrdiff_t>(position + length));
        position += length;
    }
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<Event> log;
    FuzzedTransport transport(input, log);
    NoSleep sleeper(log);
    std::atomic<int32_t> lastError{12345};
    const ExchangeContext open{&transport, sleeper, lastError};

    for (int command = 0; command < 8 && input.remaining_bytes() > 0; ++command) {
        const size_t logBefore = log.size();
        const double sleptBefore = sleeper.total;
        const int32_t errorBefore = lastError.load();
        const auto failureBefore = transport.lastFailure;
        transport.lastFailure.reset();

        int32_t result = 0;
        size_t reportsExpected = 1;
        std::optional<ExpectedPackets> packets;
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            Report report = customModeReport();
            result = sendReport(open, report);
            break;
        }
        case 1: {
            Report report = spectrumReport();
            result = sendReport(open, report);
            break;
        }
        case 2: {
            Report report = staticReport(input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                                         input.ConsumeIntegral<uint8_t>());
            result = sendReport(open, report);
            break;
        }
        case 3:
        case 4: {
            const auto stream = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 400));
            packets = splitPackets(stream);
            reportsExpected = packets->packets.size();
            // Exactly as long as the stream, so reading past it is caught.
            std::vector<uint8_t> exact(stream);
            result = uploadFrame(open, exact.empty() ? nullptr : exact.data(), static_cast<int32_t>(exact.size()));
            break;
        }
        default: {
            // Nothing open: nothing is sent, whatever the stream.
            const ExchangeContext closed{nullptr, sleeper, lastError};
            Report report = spectrumReport();
            FUZZ_CHECK(sendReport(closed, report) == kNotOpen, "a report with nothing open");
            const uint8_t byte = 0;
            FUZZ_CHECK(uploadFrame(closed, &byte, input.ConsumeIntegral<int32_t>()) == kNotOpen,
                       "an upload with nothing open");
            reportsExpected = 0;
            break;
        }
        }

        FUZZ_CHECK(isResultCode(result), "one of the four result codes");
        const std::vector<Report> firsts = reportsIn(log, logBefore);
        FUZZ_CHECK(firsts.size() == reportsExpected,
                   "one report per command, one per well-formed packet");
        FUZZ_CHECK(sleeper.total - sleptBefore <=
                       static_cast<double>(reportsExpected) * (4 * kReplyWaitSeconds + 31e-3) + 1e-9,
                   "the pauses stay within four attempts per report");
        if (transport.lastFailure) {
            FUZZ_CHECK(lastError.load() == *transport.lastFailure, "the last failed transfer's code is kept");
        } else {
            FUZZ_CHECK(lastError.load() == errorBefore, "no failed transfer, no new error");
            transport.lastFailure = failureBefore;
        }
        if (packets) {
            for (size_t i = 0; i < firsts.size(); ++i) {
                const auto& packet = packets->packets[i];
                const Report& sent = firsts[i];
                FUZZ_CHECK(sent.commandClass == kClassMatrix && sent.commandId == kIdRow &&
                               sent.dataSize == kDataSizeRow,
                           "a row report");
                FUZZ_CHECK(sent.arguments[kRowArgRow] == packet[0] && sent.arguments[kRowArgFirst] == packet[1] &&
                               sent.arguments[kRowArgLast] == packet[2],
                           "the packet's row and columns");
                FUZZ_CHECK(std::memcmp(sent.arguments + kRowArgColours, packet.data() + 3, packet.size() - 3) == 0,
                           "the packet's colours");
            }
            if (packets->malformed) {
                FUZZ_CHECK(result == kRefused, "a malformed packet is refused");
            }
        }
    }
    return 0;
}
