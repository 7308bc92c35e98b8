/*
 * Builds the keyboard's command reports and carries each through a complete exchange: checksum,
 * write, short wait, read back, judge, retry. The builders share one header and fill in arguments;
 * sendReport stamps the checksum last, so a report must be final before it is handed over.
 * uploadFrame walks a packed byte stream and turns each packet into a row report for sendReport,
 * so a frame is a series of separately confirmed exchanges. The only state that outlives a call is
 * the last-error cell, written when a transfer fails.
 */
#include "lowlevel/ReportProtocol.h"

#include <cstring>

namespace lumenkey::report {

namespace {

Report commandReport(uint8_t dataSize, uint8_t commandId) {
    Report report;
    report.transactionId = kTransactionId;
    report.dataSize = dataSize;
    report.commandClass = kClassMatrix;
    report.commandId = commandId;
    return report;
}

enum class Reply { success, busy, refused };

// A reply must echo the class and id of the command sent; if it does not, its status says nothing
// about this report and the exchange is refused without a retry.
Reply checkReply(const Report& sent, const Report& reply) {
    if (reply.commandClass != sent.commandClass || reply.commandId != sent.commandId) {
        return Reply::refused;
    }
    switch (reply.status) {
    case kStatusBusy:
        return Reply::busy;
    case kStatusFailure:
    case kStatusTimeout:
    case kStatusNotSupported:
        return Reply::refused;
    default:
        // 0x00, 0x02 and everything from 0x06 up count as done.
        return Reply::success;
    }
}

}  // namespace

// Status and transaction id lie before byte 2, so they do not affect the result. For
// spectrumReport the non-zero bytes covered are 06, 0F, 02, 01, 05 and 03, which XOR to 0x0C.
uint8_t computeChecksum(const Report& report) {
    const uint8_t* bytes = report.bytes();
    uint8_t sum = 0;
    for (std::size_t i = kChecksumFirst; i <= kChecksumLast; ++i) {
        sum ^= bytes[i];
    }
    return sum;
}

Report customModeReport() {
    Report report = commandReport(kDataSizeCustomMode, kIdEffect);
    report.arguments[2] = kEffectCustomFrame;
    return report;
}

Report spectrumReport() {
    Report report = commandReport(kDataSizeSpectrum, kIdEffect);
    report.arguments[0] = 0x01;
    report.arguments[1] = 0x05;
    report.arguments[2] = kEffectSpectrum;
    return report;
}

Report staticReport(uint8_t r, uint8_t g, uint8_t b) {
    Report report = commandReport(kDataSizeStatic, kIdEffect);
    report.arguments[0] = 0x01;
    report.arguments[1] = 0x05;
    report.arguments[2] = kEffectStatic;
    report.arguments[5] = 0x01;
    report.arguments[6] = r;
    report.arguments[7] = g;
    report.arguments[8] = b;
    return report;
}

Report rowReport(uint8_t row, uint8_t first, uint8_t last, std::span<const uint8_t> colours) {
    Report report = commandReport(kDataSizeRow, kIdRow);
    report.arguments[kRowArgRow] = row;
    report.arguments[kRowArgFirst] = first;
    report.arguments[kRowArgLast] = last;
    // The caller checked the run; the clamp keeps a mistake inside the report.
    const std::size_t room = kArgumentsSize - kRowArgColours;
    const std::size_t count = colours.size() < room ? colours.size() : room;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0) {
        std::memcpy(report.arguments + kRowArgColours, colours.data(), count);
    }
    return report;
}

int32_t sendReport(const ExchangeContext& context, Report& report) {
    if (context.transport == nullptr) {
        return kNotOpen;
    }
    report.checksum = computeChecksum(report);

    int32_t outcome = kTransferFailed;
    // The bound is inclusive: one first try plus three retries, with pauses of 1, 5 and 25 ms
    // before the retries.
    for (std::size_t attempt = 0; attempt <= kRetryDelaySeconds.size(); ++attempt) {
        if (attempt > 0) {
            context.sleeper.sleep(kRetryDelaySeconds[attempt - 1]);
        }

        const int32_t sent = context.transport->controlRequest(kRequestTypeOut, kSetReport, kReportValue,
                                                               kReportIndex, kReportSize, report.bytes());
        if (sent != ioreturn::kSuccess) {
            context.lastError.store(sent);
            outcome = kTransferFailed;
            continue;
        }

        // The keyboard needs a moment before its answer to this report is ready.
        context.sleeper.sleep(kReplyWaitSeconds);
        // Zeroed anew for each attempt: if a transfer reports success but fills nothing, class 0
        // does not match the command's 0x0F and the reply is refused.
        Report reply{};
        const int32_t read = context.transport->controlRequest(kRequestTypeIn, kGetReport, kReportValue,
                                                               kReportIndex, kReportSize, reply.bytes());
        if (read != ioreturn::kSuccess) {
            context.lastError.store(read);
            outcome = kTransferFailed;
            continue;
        }

        switch (checkReply(report, reply)) {
        case Reply::success:
            return kOk;
        case Reply::refused:
            return kRefused;
        case Reply::busy:
            // The break leaves only the switch, so a busy keyboard gets the whole report again
            // after the next pause. If it is still busy on the last attempt the result is -3, and
            // the last-error cell is untouched because no transfer failed.
            outcome = kRefused;
            break;
        }
    }
    return outcome;
}

int32_t uploadFrame(const ExchangeContext& context, const uint8_t* data, int32_t length) {
    if (context.transport == nullptr) {
        return kNotOpen;
    }
    if (length <= 0) {
        return kOk;
    }
    if (data == nullptr) {
        return kRefused;  // a count without bytes: nothing to read, nothing sent
    }

    // 64-bit positions: a packet's end is computed before it is compared with
    // the length, and must not wrap.
    const int64_t total = length;
    int64_t position = 0;
    int32_t result = kOk;
    while (position < total) {
        if (position + 3 > total) {
            return kRefused;
        }
        const uint8_t row = data[position];
        const uint8_t first = data[position + 1];
        const uint8_t last = data[position + 2];
        if (last < first) {
            return kRefused;
        }
        // Widened before subtracting. Columns 0 to 21 give 22 columns, so the packet ends 3 + 66 =
        // 69 bytes after its start.
        const int64_t columns = int64_t{last} - int64_t{first} + 1;
        // A run wider than a report holds is refused like any other malformed
        // packet: nothing of it is sent, nothing is copied.
        if (columns > static_cast<int64_t>(kMaxColumnsPerReport)) {
            return kRefused;
        }
        const int64_t end = position + 3 + 3 * columns;
        if (end > total) {
            return kRefused;
        }

        Report report = rowReport(row, first, last,
                                  std::span<const uint8_t>(data + position + 3, static_cast<std::size_t>(3 * columns)));
        const int32_t sent = sendReport(context, report);
        // A failed row does not stop the upload: later rows are still sent, and a later success
        // does not clear the code kept here.
        if (sent != kOk) {
            result = sent;
        }
        position = end;
    }
    return result;
}

}  // namespace lumenkey::report
