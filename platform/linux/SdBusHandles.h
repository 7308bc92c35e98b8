#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace lumenkey::linux_platform {

// Owning handles for sd-bus objects. A connection is flushed before it closes,
// so that replies and signals already queued still go out.
struct SdBusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using SdBus = std::unique_ptr<sd_bus, SdBusUnref>;
using SdBusSlot = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

// One call's error, freed when it goes out of scope. sd-bus fills an error only
// once: each call needs one of its own.
class SdBusError {
public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&error_); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;

    sd_bus_error* get() { return &error_; }
    const sd_bus_error* get() const { return &error_; }
    bool has(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
    // The bus's message, or empty.
    const char* message() const { return error_.message != nullptr ? error_.message : ""; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

} // namespace lumenkey::linux_platform
