#pragma once

// A model of the keyboard's firmware that speaks the real report protocol. It
// checks every report it is sent, applies the commands to its own lighting
// state, answers the read-back as the keyboard does and records what it got.
// Faults can be asked for: busy replies, rejections, replies to another command,
// failing transfers, unplug and replug.
//
// Thread-safe: the bridge's queue, an umockdev ioctl thread and a view may all
// use one emulator at once.

#include "lowlevel/DeviceBackend.h"
#include "platform/ChangeNotifier.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumenkey::emulator {

inline constexpr int kRows = 6;
inline constexpr int kColumns = 22;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

using LedMatrix = std::array<std::array<Rgb, kColumns>, kRows>;

enum class KeyboardMode { spectrum, staticColour, customFrame };

// What the keyboard shows. In spectrum mode the firmware runs its own colour
// cycle, which the model does not compute: `leds` are then black and a view
// draws a rainbow of its own.
struct KeyboardSnapshot {
    bool plugged = true;
    KeyboardMode mode = KeyboardMode::spectrum;
    Rgb staticColour;
    LedMatrix leds{};         // as the user sees them
    LedMatrix customFrame{};  // the uploaded frame, kept while another mode shows
    uint64_t changeCount = 0;
    int lastRow = -1;              // the row of the last row report applied, -1 before any
    uint64_t rowReportsApplied = 0;
};

// One report as the firmware understood it.
struct ReceivedCommand {
    enum class Kind { customMode, spectrum, staticColour, row, invalid };
    Kind kind = Kind::invalid;
    Rgb colour;                  // staticColour
    uint8_t row = 0;             // row
    uint8_t firstColumn = 0;     // row
    uint8_t lastColumn = 0;      // row
    std::vector<Rgb> colours;    // row: first to last
    uint8_t replyStatus = 0;     // the status the keyboard answered with
    std::string problem;         // invalid: what was wrong with the report
};

// How a failing transfer looks to the host: an IOKit-style code for the
// Transport path and the errno that the hidraw ioctl would fail with.
struct TransferFailure {
    int32_t ioreturn = 0;
    int errnoValue = 0;

    static TransferFailure noDevice();         // ENODEV, "NoDevice (disconnected)"
    static TransferFailure notResponding();    // ETIMEDOUT
    static TransferFailure badArgument();      // EINVAL
    static TransferFailure fromErrno(int errnoValue);  // the hidraw mapping
};

struct TransferResult {
    bool ok = true;
    TransferFailure failure;
};

enum class TransferDirection { setReport, getReport, either };

// What a view of the keyboard reads: what it shows, and a count that moves on
// at every change. The emulator itself, or a stand-in in the windows' helper
// that asks the program for it.
class KeyboardSnapshotSource {
public:
    virtual ~KeyboardSnapshotSource() = default;
    virtual KeyboardSnapshot snapshot() const = 0;
    virtual uint64_t changeCount() const = 0;
};

class KeyboardEmulator final : public KeyboardSnapshotSource {
public:
    KeyboardEmulator();
    KeyboardEmulator(const KeyboardEmulator&) = delete;
    KeyboardEmulator& operator=(const KeyboardEmulator&) = delete;

    // The firmware side of the two control requests. `report` must be the
    // 90-byte report; any other length fails the transfer as BadArgument / EINVAL.
    // A non-zero `handleGeneration` is the plugGeneration() the caller's handle
    // was opened in: a handle from before an unplug fails with NoDevice.
    TransferResult setReport(std::span<const uint8_t> report, uint64_t handleGeneration = 0);
    TransferResult getReport(std::span<uint8_t> reply, uint64_t handleGeneration = 0);

    // Faults on demand; each applies to the next transfers or replies.
    void replyBusy(int count);                    // status 0x01, command not yet applied
    void rejectNext(uint8_t status);              // 0x03, 0x04 or 0x05: command not applied
    void replyWithOtherCommand(int count);        // reply names another class / id
    void failTransfers(TransferDirection direction, int count, TransferFailure failure);
    void unplug();                                // every transfer fails with NoDevice
    void replug();                                // back in spectrum mode, as at power-on
    void wakeInOwnMode();                         // after a suspend: attached, but in spectrum mode
    // A short glitch: the firmware restarts (back in its spectrum effect, the
    // uploaded frame gone) while the host's handle stays valid, and the next
    // `failedTransfers` transfers fail as the link comes back.
    void glitch(int failedTransfers, TransferFailure failure);

    // A keyboard that stops answering: every transfer from now on blocks, as
    // one the kernel never ends, until hang(false). Let it go before the
    // emulator is destroyed.
    void hang(bool hanging);
    // Transfers blocked by hang now.
    int hungTransfers() const;

    // Another program holds the keyboard exclusively: the backends skip it.
    void setHeldElsewhere(bool held);
    bool heldElsewhere() const;

    bool plugged() const;
    // Counts plug-ins: a handle opened before an unplug stays dead after replug.
    uint64_t plugGeneration() const;

    KeyboardSnapshot snapshot() const override;
    // The last kMaxRecorded commands received (or as many as setRecordLimit
    // allows), oldest first: a long session keeps a bounded record.
    std::vector<ReceivedCommand> received() const;
    void clearReceived();
    static constexpr std::size_t kMaxRecorded = 1 << 14;
    // How many commands the record keeps; 0 keeps none. The running program,
    // which never reads the record, keeps none: a full record is about 3 MB.
    void setRecordLimit(std::size_t commands);
    int setReportCount() const;  // SET_REPORT transfers that reached the keyboard

    // Called after every change of what the keyboard shows or records, on the
    // thread of the transfer. Also see waitForChange.
    [[nodiscard]] ChangeNotifier::Subscription onChange(std::function<void()> observer);
    uint64_t changeCount() const override;
    // Waits until changeCount() exceeds `seen`; false at the (real-time) deadline.
    bool waitForChange(uint64_t seen, double timeoutSeconds = 10.0) const;

private:
    struct PendingFailure {
        TransferDirection direction;
        TransferFailure failure;
    };
    void waitWhileHangingLocked(std::unique_lock<std::mutex>& lock);
    std::optional<TransferFailure> failureLocked(TransferDirection direction, uint64_t handleGeneration);
    void applyLocked(const ReceivedCommand& command);

    mutable std::mutex mutex_;
    mutable std::condition_variable changedCondition_;
    ChangeNotifier notifier_;

    bool plugged_ = true;
    uint64_t plugGeneration_ = 1;
    bool heldElsewhere_ = false;
    bool hanging_ = false;
    int hungTransfers_ = 0;
    std::condition_variable hangEnded_;
    KeyboardMode mode_ = KeyboardMode::spectrum;
    Rgb staticColour_;
    LedMatrix customFrame_{};
    std::array<uint8_t, 90> reply_{};
    uint64_t changeCount_ = 0;
    int lastRow_ = -1;
    uint64_t rowReportsApplied_ = 0;
    std::deque<ReceivedCommand> received_;
    std::size_t recordLimit_ = kMaxRecorded;
    int setReportCount_ = 0;

    int busyReplies_ = 0;
    std::deque<uint8_t> rejections_;
    int otherCommandReplies_ = 0;
    std::deque<PendingFailure> failures_;
};

// The bridge's backend over emulated keyboards: each plugged one lists as a
// 1532:025D device; other USB devices can be added to the listing. Opening
// takes the first plugged keyboard that is not held elsewhere and not already
// open through this backend.
class EmulatorBackend final : public DeviceBackend {
public:
    explicit EmulatorBackend(std::vector<std::shared_ptr<KeyboardEmulator>> keyboards);
    explicit EmulatorBackend(std::shared_ptr<KeyboardEmulator> keyboard);

    std::unique_ptr<Transport> openKeyboard() override;
    std::vector<UsbDeviceId> listUsbDevices() override;

    // Devices that only show in the listing, after the keyboards.
    void setOtherDevices(std::vector<UsbDeviceId> devices);
    // How many times the bridge searched for a keyboard.
    int openAttempts() const;

    struct Shared;  // state shared with the open handles

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumenkey::emulator
