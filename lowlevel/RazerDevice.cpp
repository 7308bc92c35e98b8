#include "lowlevel/RazerDevice.h"

#include "lowlevel/bridge.h"

#include <algorithm>
#include <limits>

namespace lumenkey {

std::string RazerDevice::DeviceError::errorDescription() const {
    switch (kind_) {
    case Kind::usbFailure:
        return "USB failure: " + text_;
    case Kind::notFound:
        return "Keyboard not found";
    case Kind::protocolError:
        return "Protocol error";
    }
    return {};
}

RazerDevice& RazerDevice::shared() {
    // Never destroyed: the engine's render thread may still use it while the
    // process exits.
    static RazerDevice* const instance = new RazerDevice();
    return *instance;
}

RazerDevice::RazerDevice() : queue_("com.lumenkey.usb") {}

bool RazerDevice::open() {
    return onQueue([this] {
        const bool opened = bridge_open() == 0;
        state_.store(opened ? ConnectionState::connected : ConnectionState::disconnected);
        return opened;
    });
}

bool RazerDevice::reconnect() {
    return onQueue([this] {
        const bool opened = bridge_reconnect() == 0;
        state_.store(opened ? ConnectionState::connected : ConnectionState::disconnected);
        return opened;
    });
}

void RazerDevice::close() {
    onQueue([this] {
        bridge_close();
        state_.store(ConnectionState::disconnected);
    });
}

bool RazerDevice::setCustomMode() {
    return onQueue([] { return bridge_set_custom_mode() == 0; });
}

namespace {

// On the queue.
bool sendStream(std::span<const uint8_t> data) {
    // A stream longer than a 32-bit count cannot be described to the bridge;
    // cutting it would send a different frame, so nothing is sent.
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    return bridge_set_custom_frame(data.data(), static_cast<int32_t>(data.size())) == 0;
}

}  // namespace

bool RazerDevice::setCustomFrame(std::span<const uint8_t> data) {
    return onQueue([data] { return sendStream(data); });
}

std::vector<RazerDevice::RowResult> RazerDevice::setCustomFrameRows(std::span<const std::span<const uint8_t>> packets,
                                                                   const std::function<bool()>& keepGoing) {
    std::vector<RowResult> results(packets.size(), RowResult::notSent);
    setCustomFrameRows(packets, results, keepGoing);
    return results;
}

void RazerDevice::setCustomFrameRows(std::span<const std::span<const uint8_t>> packets, std::span<RowResult> results,
                                     const std::function<bool()>& keepGoing) {
    const std::size_t count = std::min(packets.size(), results.size());
    std::fill(results.begin(), results.end(), RowResult::notSent);
    onQueue([&] {
        for (std::size_t i = 0; i < count; ++i) {
            if (!keepGoing()) {
                return;
            }
            results[i] = sendStream(packets[i]) ? RowResult::succeeded : RowResult::failed;
        }
    });
}

uint64_t RazerDevice::transferFailures() const {
    return bridge_transfer_failures();
}

bool RazerDevice::setSpectrum() {
    return onQueue([] { return bridge_set_spectrum() == 0; });
}

bool RazerDevice::setStatic(uint8_t r, uint8_t g, uint8_t b) {
    return onQueue([=] { return bridge_set_static(r, g, b) == 0; });
}

std::string RazerDevice::lastErrorDescription() const {
    return bridge_last_error_str();
}

}  // namespace lumenkey
