#include "lowlevel/RazerDevice.h"

#include "lowlevel/bridge.h"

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

bool RazerDevice::setCustomFrame(std::span<const uint8_t> data) {
    // A stream longer than a 32-bit count cannot be described to the bridge;
    // cutting it would send a different frame, so nothing is sent.
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    return onQueue([data] { return bridge_set_custom_frame(data.data(), static_cast<int32_t>(data.size())) == 0; });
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
