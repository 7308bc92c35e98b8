#include "emulator/KeyboardEmulator.h"

#include "lowlevel/ReportProtocol.h"
#include "lowlevel/linux/HidrawBackend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

namespace lumenkey::emulator {

namespace r = lumenkey::report;

TransferFailure TransferFailure::noDevice() { return {ioreturn::kNoDevice, ENODEV}; }
TransferFailure TransferFailure::notResponding() { return {ioreturn::kNotResponding, ETIMEDOUT}; }
TransferFailure TransferFailure::badArgument() { return {ioreturn::kBadArgument, EINVAL}; }
TransferFailure TransferFailure::fromErrno(int errnoValue) {
    return {linux_backend::ioreturnFromErrno(errnoValue), errnoValue};
}

namespace {

// A command of this kind is still answered and recorded, but it never reaches applyLocked.
ReceivedCommand invalid(std::string problem, uint8_t status = r::kStatusFailure) {
    ReceivedCommand command;
    command.kind = ReceivedCommand::Kind::invalid;
    command.replyStatus = status;
    command.problem = std::move(problem);
    return command;
}

// What the firmware makes of one report, before any fault is applied.
ReceivedCommand decode(std::span<const uint8_t> bytes) {
    // The copy reads kReportSize bytes without looking at the span's length; setReport has checked
    // the size before calling.
    r::Report report;
    std::memcpy(report.bytes(), bytes.data(), r::kReportSize);
    // The checks run in a fixed order and the first failure names the problem, so a report with
    // both a wrong transaction id and a wrong checksum is recorded as "transaction id".
    if (report.transactionId != r::kTransactionId) {
        return invalid("transaction id");
    }
    if (report.checksum != r::computeChecksum(report)) {
        return invalid("checksum");
    }
    if (report.commandClass != r::kClassMatrix) {
        return invalid("command class", r::kStatusNotSupported);
    }

    ReceivedCommand command;
    command.replyStatus = r::kStatusSuccess;
    const uint8_t* args = report.arguments;
    if (report.commandId == r::kIdEffect) {
        // The third argument selects the effect, and each effect accepts exactly one data size.
        switch (args[2]) {
        case r::kEffectCustomFrame:
            if (report.dataSize != r::kDataSizeCustomMode) {
                return invalid("data size");
            }
            command.kind = ReceivedCommand::Kind::customMode;
            return command;
        case r::kEffectSpectrum:
            if (report.dataSize != r::kDataSizeSpectrum) {
                return invalid("data size");
            }
            command.kind = ReceivedCommand::Kind::spectrum;
            return command;
        case r::kEffectStatic:
            if (report.dataSize != r::kDataSizeStatic) {
                return invalid("data size");
            }
            command.kind = ReceivedCommand::Kind::staticColour;
            command.colour = Rgb{args[6], args[7], args[8]};
            return command;
        default:
            return invalid("effect", r::kStatusNotSupported);
        }
    }
    if (report.commandId == r::kIdRow) {
        if (report.dataSize != r::kDataSizeRow) {
            return invalid("data size");
        }
        const uint8_t first = args[r::kRowArgFirst];
        const uint8_t last = args[r::kRowArgLast];
        // Both ends are inclusive, so 0 to 21 is a run of 22 columns. The bytes are promoted to
        // int, so the subtraction cannot wrap. The row number is not checked here: a row outside
        // the matrix still counts as a valid command, and applyLocked drops its colours.
        if (last < first || last - first + 1 > static_cast<int>(r::kMaxColumnsPerReport)) {
            return invalid("column run");
        }
        command.kind = ReceivedCommand::Kind::row;
        command.row = args[r::kRowArgRow];
        command.firstColumn = first;
        command.lastColumn = last;
        for (int column = first; column <= last; ++column) {
            // Colours are packed from the start of the run, three bytes each: with first = 5,
            // column 7 is read at offset 6.
            const uint8_t* rgb = args + r::kRowArgColours + 3 * (column - first);
            command.colours.push_back(Rgb{rgb[0], rgb[1], rgb[2]});
        }
        return command;
    }
    return invalid("command id", r::kStatusNotSupported);
}

}  // namespace

KeyboardEmulator::KeyboardEmulator() = default;

// Decides whether a transfer fails before its data is looked at. A handle generation of 0 matches
// any plugging; another value must equal the current one, so handles from before a replug get "no
// device". That check comes first and leaves the queued failures untouched. Otherwise the oldest
// failure that fits the direction is used up, and those for the other direction keep their place.
std::optional<TransferFailure> KeyboardEmulator::failureLocked(TransferDirection direction,
                                                               uint64_t handleGeneration) {
    if (!plugged_ || (handleGeneration != 0 && handleGeneration != plugGeneration_)) {
        return TransferFailure::noDevice();
    }
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->direction == direction || it->direction == TransferDirection::either) {
            // Copied before the erase, which invalidates the iterator.
            TransferFailure failure = it->failure;
            failures_.erase(it);
            return failure;
        }
    }
    return std::nullopt;
}

TransferResult KeyboardEmulator::setReport(std::span<const uint8_t> report, uint64_t handleGeneration) {
    {
        std::unique_lock lock(mutex_);
        waitWhileHangingLocked(lock);
        if (auto failure = failureLocked(TransferDirection::setReport, handleGeneration)) {
            return {false, *failure};
        }
        if (report.size() != r::kReportSize) {
            return {false, TransferFailure::badArgument()};
        }
        ++setReportCount_;

        ReceivedCommand command = decode(report);
        std::memcpy(reply_.data(), report.data(), r::kReportSize);
        if (command.kind != ReceivedCommand::Kind::invalid) {
            if (busyReplies_ > 0) {
                --busyReplies_;
                command.replyStatus = r::kStatusBusy;
            } else if (!rejections_.empty()) {
                command.replyStatus = rejections_.front();
                rejections_.pop_front();
            } else if (otherCommandReplies_ > 0) {
                --otherCommandReplies_;
                reply_[offsetof(r::Report, commandId)] ^= 0x80;
            } else {
                applyLocked(command);
            }
        }
        reply_[offsetof(r::Report, status)] = command.replyStatus;
        if (recordLimit_ > 0) {
            if (received_.size() >= recordLimit_) {
                received_.pop_front();
            }
            received_.push_back(std::move(command));
        }
        ++changeCount_;
    }
    changedCondition_.notify_all();
    notifier_.notify();
    return {};
}

TransferResult KeyboardEmulator::getReport(std::span<uint8_t> reply, uint64_t handleGeneration) {
    std::unique_lock lock(mutex_);
    waitWhileHangingLocked(lock);
    if (auto failure = failureLocked(TransferDirection::getReport, handleGeneration)) {
        return {false, *failure};
    }
    if (reply.size() != r::kReportSize) {
        return {false, TransferFailure::badArgument()};
    }
    std::memcpy(reply.data(), reply_.data(), r::kReportSize);
    return {};
}

// Needs mutex_ held by the caller. A row upload leaves mode_ alone, so its colours are stored in
// any mode but show only once custom mode is selected.
void KeyboardEmulator::applyLocked(const ReceivedCommand& command) {
    switch (command.kind) {
    case ReceivedCommand::Kind::customMode:
        mode_ = KeyboardMode::customFrame;
        break;
    case ReceivedCommand::Kind::spectrum:
        mode_ = KeyboardMode::spectrum;
        break;
    case ReceivedCommand::Kind::staticColour:
        mode_ = KeyboardMode::staticColour;
        staticColour_ = command.colour;
        break;
    case ReceivedCommand::Kind::row:
        // Cells outside the 6 x 22 matrix have no LED; the firmware drops them.
        lastRow_ = command.row;
        // Counts rows outside the matrix too, since the report itself was accepted.
        ++rowReportsApplied_;
        if (command.row < kRows) {
            for (std::size_t i = 0; i < command.colours.size(); ++i) {
                // Computed as size_t so that it cannot wrap at 255. A run of four colours from
                // column 20 fills 20 and 21 and drops the other two.
                const std::size_t column = command.firstColumn + i;
                if (column < static_cast<std::size_t>(kColumns)) {
                    customFrame_[command.row][column] = command.colours[i];
                }
            }
        }
        break;
    case ReceivedCommand::Kind::invalid:
        break;
    }
}

void KeyboardEmulator::replyBusy(int count) {
    std::lock_guard lock(mutex_);
    // Replaces the remaining count instead of adding to it; zero or a negative number cancels what
    // is pending.
    busyReplies_ = std::max(0, count);
}

void KeyboardEmulator::rejectNext(uint8_t status) {
    std::lock_guard lock(mutex_);
    // Each call queues one more status, used in the order given.
    rejections_.push_back(status);
}

void KeyboardEmulator::replyWithOtherCommand(int count) {
    std::lock_guard lock(mutex_);
    otherCommandReplies_ = std::max(0, count);
}

void KeyboardEmulator::failTransfers(TransferDirection direction, int count, TransferFailure failure) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        // Adds to failures already queued; a count of zero or less adds nothing.
        failures_.push_back(PendingFailure{direction, failure});
    }
}

void KeyboardEmulator::hang(bool hanging) {
    {
        std::lock_guard lock(mutex_);
        hanging_ = hanging;
    }
    hangEnded_.notify_all();
}

int KeyboardEmulator::hungTransfers() const {
    std::lock_guard lock(mutex_);
    return hungTransfers_;
}

void KeyboardEmulator::waitWhileHangingLocked(std::unique_lock<std::mutex>& lock) {
    if (!hanging_) {
        return;
    }
    ++hungTransfers_;
    changedCondition_.notify_all();
    hangEnded_.wait(lock, [&] { return !hanging_; });
    --hungTransfers_;
}

void KeyboardEmulator::unplug() {
    {
        std::lock_guard lock(mutex_);
        // The generation stays as it is and queued failures are kept; it is the plugged flag that
        // makes transfers fail from here on.
        plugged_ = false;
        ++changeCount_;
    }
    changedCondition_.notify_all();
    notifier_.notify();
}

void KeyboardEmulator::wakeInOwnMode() {
    {
        std::lock_guard lock(mutex_);
        // Still attached, and what was uploaded is kept; it just is not shown.
        mode_ = KeyboardMode::spectrum;
        ++changeCount_;
    }
    changedCondition_.notify_all();
    notifier_.notify();
}

// A brief upset without a disconnect: the generation does not change, so open transports remain
// usable once the queued failures are spent. Unlike wakeInOwnMode, it also loses the uploaded
// frame.
void KeyboardEmulator::glitch(int failedTransfers, TransferFailure failure) {
    {
        std::lock_guard lock(mutex_);
        mode_ = KeyboardMode::spectrum;
        customFrame_ = {};
        for (int i = 0; i < failedTransfers; ++i) {
            failures_.push_back(PendingFailure{TransferDirection::either, failure});
        }
        ++changeCount_;
    }
    changedCondition_.notify_all();
    notifier_.notify();
}

void KeyboardEmulator::replug() {
    {
        std::lock_guard lock(mutex_);
        plugged_ = true;
        // Cuts off transports opened earlier for good, even if the keyboard was never unplugged in
        // between. Queued faults and the command record survive a replug.
        ++plugGeneration_;
        // Power-on state: the firmware's own effect, nothing uploaded.
        mode_ = KeyboardMode::spectrum;
        staticColour_ = {};
        customFrame_ = {};
        reply_ = {};
        ++changeCount_;
    }
    changedCondition_.notify_all();
    notifier_.notify();
}

// Affects only later attempts to open the keyboard; a transport already open keeps working, and
// the change counter does not move.
void KeyboardEmulator::setHeldElsewhere(bool held) {
    std::lock_guard lock(mutex_);
    heldElsewhere_ = held;
}

bool KeyboardEmulator::heldElsewhere() const {
    std::lock_guard lock(mutex_);
    return heldElsewhere_;
}

bool KeyboardEmulator::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

uint64_t KeyboardEmulator::plugGeneration() const {
    std::lock_guard lock(mutex_);
    return plugGeneration_;
}

// Everything is copied under one lock, so the fields belong together. leds is what the matrix
// shows, whereas customFrame is what was uploaded, even while another mode hides it.
KeyboardSnapshot KeyboardEmulator::snapshot() const {
    std::lock_guard lock(mutex_);
    KeyboardSnapshot snapshot;
    snapshot.plugged = plugged_;
    snapshot.mode = mode_;
    snapshot.staticColour = staticColour_;
    snapshot.customFrame = customFrame_;
    snapshot.changeCount = changeCount_;
    snapshot.lastRow = lastRow_;
    snapshot.rowReportsApplied = rowReportsApplied_;
    switch (mode_) {
    case KeyboardMode::customFrame:
        snapshot.leds = customFrame_;
        break;
    case KeyboardMode::staticColour:
        for (auto& row : snapshot.leds) {
            row.fill(staticColour_);
        }
        break;
    // leds keeps its default here, because the emulator does not compute the animation; a reader
    // has to look at mode.
    case KeyboardMode::spectrum:
        break;
    }
    if (!plugged_) {
        snapshot.leds = {};
    }
    return snapshot;
}

void KeyboardEmulator::setRecordLimit(std::size_t commands) {
    std::lock_guard lock(mutex_);
    recordLimit_ = commands;
    // A lower limit takes effect at once, dropping the oldest commands first.
    while (received_.size() > recordLimit_) {
        received_.pop_front();
    }
}

std::vector<ReceivedCommand> KeyboardEmulator::received() const {
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

void KeyboardEmulator::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    // Only the record and this count start over. changeCount_ runs on, so values that waiters and
    // pollers hold stay comparable.
    setReportCount_ = 0;
}

int KeyboardEmulator::setReportCount() const {
    std::lock_guard lock(mutex_);
    return setReportCount_;
}

ChangeNotifier::Subscription KeyboardEmulator::onChange(std::function<void()> observer) {
    return notifier_.subscribe(std::move(observer));
}

uint64_t KeyboardEmulator::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

// Returns true as soon as the counter is past seen, at once if it already is, and false on
// timeout. Take seen from changeCount() before triggering the change, or the change may be counted
// in it and the wait will run out.
bool KeyboardEmulator::waitForChange(uint64_t seen, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return changedCondition_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                      [&] { return changeCount_ > seen; });
}

// ---------------------------------------------------------------------------

struct EmulatorBackend::Shared {
    // Guards all the fields below. The backend takes an emulator's own mutex while holding this
    // one, so code holding an emulator's mutex must not lock this one.
    std::mutex mutex;
    std::vector<std::shared_ptr<KeyboardEmulator>> keyboards;
    std::vector<UsbDeviceId> otherDevices;
    // The pointers serve as identities for keyboards that have a live transport, and are not
    // dereferenced.
    std::set<const KeyboardEmulator*> open;
    int openAttempts = 0;
};

namespace {

class EmulatorTransport final : public Transport {
public:
    // Holding shared ownership of both the keyboard and the backend's state lets a transport
    // outlive the backend. The generation is fixed at opening, which ties the handle to that one
    // plugging.
    EmulatorTransport(std::shared_ptr<KeyboardEmulator> keyboard, std::shared_ptr<EmulatorBackend::Shared> shared)
        : keyboard_(std::move(keyboard)), shared_(std::move(shared)), generation_(keyboard_->plugGeneration()) {}

    // Destroying the transport is what makes the keyboard available for opening again.
    ~EmulatorTransport() override {
        std::lock_guard lock(shared_->mutex);
        shared_->open.erase(keyboard_.get());
    }

    int32_t controlRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                           uint16_t wLength, uint8_t* data) override {
        if (data == nullptr || wValue != r::kReportValue || wIndex != r::kReportIndex) {
            return ioreturn::kBadArgument;
        }
        TransferResult result;
        if (bmRequestType == r::kRequestTypeOut && bRequest == r::kSetReport) {
            // wLength becomes the span's size, so a wrong length is refused by the emulator's own
            // size check.
            result = keyboard_->setReport(std::span<const uint8_t>(data, wLength), generation_);
        } else if (bmRequestType == r::kRequestTypeIn && bRequest == r::kGetReport) {
            result = keyboard_->getReport(std::span<uint8_t>(data, wLength), generation_);
        } else {
            return ioreturn::kBadArgument;
        }
        return result.ok ? ioreturn::kSuccess : result.failure.ioreturn;
    }

private:
    std::shared_ptr<KeyboardEmulator> keyboard_;
    std::shared_ptr<EmulatorBackend::Shared> shared_;
    uint64_t generation_;
};

}  // namespace

EmulatorBackend::EmulatorBackend(std::vector<std::shared_ptr<KeyboardEmulator>> keyboards)
    : shared_(std::make_shared<Shared>()) {
    shared_->keyboards = std::move(keyboards);
}

EmulatorBackend::EmulatorBackend(std::shared_ptr<KeyboardEmulator> keyboard)
    : EmulatorBackend(std::vector<std::shared_ptr<KeyboardEmulator>>{std::move(keyboard)}) {}

std::unique_ptr<Transport> EmulatorBackend::openKeyboard() {
    std::lock_guard lock(shared_->mutex);
    // Counted before the search, so failed attempts are included.
    ++shared_->openAttempts;
    for (const auto& keyboard : shared_->keyboards) {
        // Takes the first keyboard that is free, in list order. After a replug the old transport
        // still occupies its entry, so it must be destroyed before the same keyboard can be opened
        // again.
        if (!keyboard->plugged() || keyboard->heldElsewhere() || shared_->open.count(keyboard.get()) != 0) {
            continue;
        }
        shared_->open.insert(keyboard.get());
        return std::make_unique<EmulatorTransport>(keyboard, shared_);
    }
    return nullptr;
}

std::vector<UsbDeviceId> EmulatorBackend::listUsbDevices() {
    std::lock_guard lock(shared_->mutex);
    std::vector<UsbDeviceId> devices;
    for (const auto& keyboard : shared_->keyboards) {
        // Being open or held elsewhere does not hide a keyboard from the list; only unplugging
        // does.
        if (keyboard->plugged()) {
            devices.push_back(UsbDeviceId{0x1532, 0x025D});
        }
    }
    devices.insert(devices.end(), shared_->otherDevices.begin(), shared_->otherDevices.end());
    return devices;
}

void EmulatorBackend::setOtherDevices(std::vector<UsbDeviceId> devices) {
    std::lock_guard lock(shared_->mutex);
    shared_->otherDevices = std::move(devices);
}

int EmulatorBackend::openAttempts() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->openAttempts;
}

}  // namespace lumenkey::emulator
