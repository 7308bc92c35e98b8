/*
 * Implements the bridge's C functions over one process-wide keyboard. bridge_open asks the chosen
 * backend for a transport and keeps it wrapped in a failure counter; each lighting command then
 * goes through withKeyboard, which refuses when nothing is open and otherwise hands the report
 * exchange the transport, the sleeper and the last-error cell. Backend and sleeper are created on
 * first need and can be replaced. Listing devices needs no open keyboard.
 */
#include "lowlevel/bridge.h"

#include "lowlevel/DeviceBackend.h"
#include "lowlevel/ReportProtocol.h"
#include "lowlevel/linux/HidrawBackend.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lumenkey {

namespace {


// The bridge's process-wide cells. The open keyboard is used only from
// RazerDevice's serial queue. The last-error cell is written there and read on
// any caller's thread (the engine reads it after a failed frame), so it is
// atomic. The backend and sleeper are chosen at start-up or between tests; the
// mutex only keeps the listing, which runs on the main thread, from seeing a
// half-replaced pointer.
struct BridgeCells {
    std::mutex choiceMutex;
    std::shared_ptr<DeviceBackend> backend;
    std::shared_ptr<Sleeper> sleeper;
    std::unique_ptr<Transport> open;
    std::atomic<int32_t> lastError{0};
    std::atomic<uint64_t> transferFailures{0};
};

// The open keyboard as the exchange sees it: counts every transfer that fails.
class CountingTransport final : public Transport {
public:
    CountingTransport(std::unique_ptr<Transport> inner, std::atomic<uint64_t>& failures)
        : inner_(std::move(inner)), failures_(failures) {}

    int32_t controlRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                           uint16_t wLength, uint8_t* data) override {
        // Counts single control requests, not commands, so one command can add more than one. The
        // result is passed on unchanged for the exchange to judge.
        const int32_t result = inner_->controlRequest(bmRequestType, bRequest, wValue, wIndex, wLength, data);
        if (result != ioreturn::kSuccess) {
            failures_.fetch_add(1);
        }
        return result;
    }

private:
    std::unique_ptr<Transport> inner_;
    std::atomic<uint64_t>& failures_;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
BridgeCells& cells() {
    static BridgeCells instance;
    return instance;
}

// Returns a shared_ptr copy, so the caller's backend stays alive after the lock is released even
// if another is chosen meanwhile. An empty cell, at start-up or after a nullptr choice, is filled
// with the hidraw backend, which later calls reuse.
std::shared_ptr<DeviceBackend> currentBackend() {
    auto& c = cells();
    std::lock_guard lock(c.choiceMutex);
    if (!c.backend) {
        c.backend = std::make_shared<linux_backend::HidrawBackend>();
    }
    return c.backend;
}

std::shared_ptr<Sleeper> currentSleeper() {
    auto& c = cells();
    std::lock_guard lock(c.choiceMutex);
    if (!c.sleeper) {
        c.sleeper = std::make_shared<SystemSleeper>();
    }
    return c.sleeper;
}

struct ModelName {
    uint16_t productId;
    const char* name;
};

constexpr ModelName kModelNames[] = {
    {0x021E, "Ornata Chroma"}, {0x021F, "Ornata"},    {0x024E, "BlackWidow V3"},
    {0x025D, "Ornata Chroma V2"}, {0x025E, "Cynosa V2"}, {0x026B, "Huntsman V2"},
};

// Taking the array by reference keeps its size of 64 known to sizeof, so a longer name would be
// cut and still terminated. An id outside the table is written in hex: 0x0001 gives "Razer Device
// 0x0001".
void writeModelName(uint16_t productId, char (&name)[64]) {
    for (const auto& model : kModelNames) {
        if (model.productId == productId) {
            std::snprintf(name, sizeof name, "%s", model.name);
            return;
        }
    }
    std::snprintf(name, sizeof name, "Razer Device 0x%04X", static_cast<unsigned>(productId));
}

// Does not open a keyboard on demand: without one the command never runs and the last-error cell
// keeps its old value.
template <typename F>
int32_t withKeyboard(F&& command) {
    auto& c = cells();
    if (!c.open) {
        return report::kNotOpen;
    }
    // The context refers to the sleeper without owning it; this local copy keeps it alive until
    // the command returns, even if bridge_use_sleeper replaces it.
    auto sleeper = currentSleeper();
    const report::ExchangeContext context{c.open.get(), *sleeper, c.lastError};
    return command(context);
}

}  // namespace

void bridge_use_backend(std::shared_ptr<DeviceBackend> backend) {
    auto& c = cells();
    // The old keyboard is closed while its backend is still held here. The mutex does not cover
    // the open transport, which is why no command may be running.
    c.open.reset();
    std::lock_guard lock(c.choiceMutex);
    c.backend = std::move(backend);
    c.lastError.store(0);
}

void bridge_use_sleeper(std::shared_ptr<Sleeper> sleeper) {
    auto& c = cells();
    std::lock_guard lock(c.choiceMutex);
    c.sleeper = std::move(sleeper);
}

}  // namespace lumenkey

using namespace lumenkey;

extern "C" {

// An open keyboard counts as success without being tried, so a handle that has gone dead is
// replaced only through bridge_close or bridge_reconnect. Failing to open returns kNotOpen and
// leaves the last-error cell alone.
int32_t bridge_open(void) {
    auto& c = cells();
    if (c.open) {
        return report::kOk;
    }
    if (auto keyboard = currentBackend()->openKeyboard()) {
        c.open = std::make_unique<CountingTransport>(std::move(keyboard), c.transferFailures);
        return report::kOk;
    }
    return report::kNotOpen;
}

void bridge_close(void) {
    cells().open.reset();
}

// Closes first because keyboards are opened exclusively: the handle still held could make the
// search pass over the very keyboard wanted.
int32_t bridge_reconnect(void) {
    bridge_close();
    return bridge_open();
}

int32_t bridge_last_error(void) {
    return cells().lastError.load();
}

// Returns string literals, which the caller must not free. It reads the cell separately from
// bridge_last_error, so a transfer in between can make code and text differ.
const char* bridge_last_error_str(void) {
    switch (cells().lastError.load()) {
    case ioreturn::kSuccess:
        return "Success";
    case ioreturn::kNoDevice:
        return "NoDevice (disconnected)";
    case ioreturn::kBadArgument:
        return "BadArgument";
    case ioreturn::kExclusiveAccess:
        return "ExclusiveAccess";
    case ioreturn::kNotOpen:
        return "NotOpen";
    case ioreturn::kAborted:
        return "Aborted";
    case ioreturn::kNotResponding:
        return "NotResponding";
    default:
        return "Unknown";
    }
}

int32_t bridge_set_custom_mode(void) {
    return withKeyboard([](const report::ExchangeContext& context) {
        report::Report r = report::customModeReport();
        return report::sendReport(context, r);
    });
}

int32_t bridge_set_spectrum(void) {
    return withKeyboard([](const report::ExchangeContext& context) {
        report::Report r = report::spectrumReport();
        return report::sendReport(context, r);
    });
}

int32_t bridge_set_static(uint8_t r, uint8_t g, uint8_t b) {
    return withKeyboard([=](const report::ExchangeContext& context) {
        report::Report rep = report::staticReport(r, g, b);
        return report::sendReport(context, rep);
    });
}

// The lambda copies the pointer, not the bytes, so `data` must stay valid until the call returns.
// Pointer and length go to uploadFrame unchecked.
int32_t bridge_set_custom_frame(const uint8_t* data, int32_t length) {
    return withKeyboard(
        [=](const report::ExchangeContext& context) { return report::uploadFrame(context, data, length); });
}

// Runs for the life of the process: neither reopening nor changing the backend resets it, so a
// caller interested in one period compares two readings.
uint64_t bridge_transfer_failures(void) {
    return cells().transferFailures.load();
}

// Lists every attached device of the vendor, not just the model that can be opened, and returns
// how many entries were written. With capacity 2 and three such devices it returns 2, with no sign
// that one was left out.
int32_t bridge_list_devices(BridgeDeviceInfo* out, int32_t capacity) {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    int32_t count = 0;
    for (const UsbDeviceId& device : currentBackend()->listUsbDevices()) {
        if (count == capacity) {
            break;
        }
        if (device.vendorId != kRazerVendorId) {
            continue;
        }
        BridgeDeviceInfo& info = out[count];
        info.product_id = device.productId;
        writeModelName(device.productId, info.name);
        ++count;
    }
    return count;
}

}  // extern "C"
