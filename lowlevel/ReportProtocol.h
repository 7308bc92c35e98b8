#pragma once

// The keyboard's 90-byte vendor report, the four commands we send, the checksum,
// the exchange of one report (write, wait, read back, check, retry) and the
// upload of a row-packet stream. Pure protocol: the control transfers go through
// a Transport and every pause through a Sleeper, so all of it runs without a
// keyboard.

#include "lowlevel/Transport.h"
#include "platform/Sleeper.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumenkey::report {

inline constexpr std::size_t kReportSize = 90;
inline constexpr std::size_t kArgumentsSize = 80;

// The report, byte for byte as it travels on the wire.
struct Report {
    uint8_t status = 0;              // 0x00 when sent; the keyboard's status in a reply
    uint8_t transactionId = 0;       // 0x1F in every command we send
    uint8_t remainingPackets[2] = {};
    uint8_t protocolType = 0;
    uint8_t dataSize = 0;
    uint8_t commandClass = 0;
    uint8_t commandId = 0;
    uint8_t arguments[kArgumentsSize] = {};
    uint8_t checksum = 0;            // XOR of bytes 2..87
    uint8_t reserved = 0;

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};
static_assert(sizeof(Report) == kReportSize);
static_assert(offsetof(Report, transactionId) == 1);
static_assert(offsetof(Report, remainingPackets) == 2);
static_assert(offsetof(Report, protocolType) == 4);
static_assert(offsetof(Report, dataSize) == 5);
static_assert(offsetof(Report, commandClass) == 6);
static_assert(offsetof(Report, commandId) == 7);
static_assert(offsetof(Report, arguments) == 8);
static_assert(offsetof(Report, checksum) == 88);
static_assert(offsetof(Report, reserved) == 89);

inline constexpr std::size_t kChecksumFirst = 2;  // first byte the checksum covers
inline constexpr std::size_t kChecksumLast = 87;  // last byte it covers

inline constexpr uint8_t kTransactionId = 0x1F;
inline constexpr uint8_t kClassMatrix = 0x0F;
inline constexpr uint8_t kIdEffect = 0x02;  // argument 2 selects the effect
inline constexpr uint8_t kIdRow = 0x03;     // one run of keys of the custom frame

inline constexpr uint8_t kEffectStatic = 0x01;
inline constexpr uint8_t kEffectSpectrum = 0x03;
inline constexpr uint8_t kEffectCustomFrame = 0x08;

inline constexpr uint8_t kDataSizeCustomMode = 0x0C;
inline constexpr uint8_t kDataSizeSpectrum = 0x06;
inline constexpr uint8_t kDataSizeStatic = 0x09;
// Always the size of a full 22-column row, even for a shorter run.
inline constexpr uint8_t kDataSizeRow = 0x47;

// Statuses in a reply.
inline constexpr uint8_t kStatusNew = 0x00;
inline constexpr uint8_t kStatusBusy = 0x01;        // not finished: ask again
inline constexpr uint8_t kStatusSuccess = 0x02;
inline constexpr uint8_t kStatusFailure = 0x03;
inline constexpr uint8_t kStatusTimeout = 0x04;
inline constexpr uint8_t kStatusNotSupported = 0x05;

// A row report carries row, first column, last column and then the colours.
inline constexpr std::size_t kRowArgRow = 2;
inline constexpr std::size_t kRowArgFirst = 3;
inline constexpr std::size_t kRowArgLast = 4;
inline constexpr std::size_t kRowArgColours = 5;
inline constexpr std::size_t kMaxColumnsPerReport = (kArgumentsSize - kRowArgColours) / 3;  // 25
static_assert(kMaxColumnsPerReport == 25);

// The control requests of the exchange (class requests to interface 2).
inline constexpr uint8_t kRequestTypeOut = 0x21;  // host to device, class, interface
inline constexpr uint8_t kRequestTypeIn = 0xA1;   // device to host, class, interface
inline constexpr uint8_t kSetReport = 0x09;
inline constexpr uint8_t kGetReport = 0x01;
inline constexpr uint16_t kReportValue = 0x0300;  // feature report, report id 0
inline constexpr uint16_t kReportIndex = 0x0002;

// Result codes of the exchange and the upload.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNotOpen = -1;
inline constexpr int32_t kTransferFailed = -2;
inline constexpr int32_t kRefused = -3;

// Pause between the write and the read-back, and before retries 1, 2 and 3.
inline constexpr double kReplyWaitSeconds = 600e-6;
inline constexpr std::array<double, 3> kRetryDelaySeconds = {1e-3, 5e-3, 25e-3};

uint8_t computeChecksum(const Report& report);

Report customModeReport();
Report spectrumReport();
Report staticReport(uint8_t r, uint8_t g, uint8_t b);
// `colours` holds 3 bytes per column from first to last; the caller has checked
// that first <= last, that the run has at most 25 columns and that `colours` is
// exactly 3 * (last - first + 1) bytes long.
Report rowReport(uint8_t row, uint8_t first, uint8_t last, std::span<const uint8_t> colours);

// Everything the exchange needs from the bridge: the open keyboard (nullptr when
// none), the pause, and the last-error cell it overwrites when a transfer fails.
struct ExchangeContext {
    Transport* transport;
    Sleeper& sleeper;
    std::atomic<int32_t>& lastError;
};

// Checksums `report` in place and exchanges it: 0, -1, -2 or -3.
int32_t sendReport(const ExchangeContext& context, Report& report);

// Cuts the row-packet stream into one row report per packet and sends each.
// Returns 0, the code of the last failed report, -1 when nothing is open, or -3
// for a malformed packet (which stops the upload before any byte of it is sent).
int32_t uploadFrame(const ExchangeContext& context, const uint8_t* data, int32_t length);

}  // namespace lumenkey::report
