#include "app/gui/ProgramStandIns.h"

#include "app/gui/SdBusQtPump.h"
#include "app/shell/WindowsWire.h"

#include <span>

namespace lumenkey {

namespace {

// Sends a call to the program's object without waiting; `slot` holds it until
// its answer comes (or is dropped with its owner).
void askProgram(SdBusQtPump& connection, linux_platform::SdBusSlot& slot, const char* method,
                sd_bus_message_handler_t onAnswer, const void* userdata) {
    sd_bus_slot* raw = nullptr;
    if (sd_bus_call_method_async(connection.bus(), &raw, nullptr, windows_wire::kProgramPath,
                                 windows_wire::kProgramInterface, method, onAnswer, const_cast<void*>(userdata),
                                 "") >= 0) {
        slot.reset(raw);
        connection.processSoon();
    }
}

bool readBytes(sd_bus_message* message, std::span<const uint8_t>& bytes) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(message, 'y', &data, &size) < 0) {
        return false;
    }
    bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(data), size);
    return true;
}

} // namespace

std::optional<Frame> RemoteFrames::lastFrame() const {
    ask();
    return frame_;
}

EngineState RemoteFrames::state() const {
    ask();
    return state_;
}

void RemoteFrames::ask() const {
    if (call_) {
        return;  // one on its way
    }
    constexpr sd_bus_message_handler_t onAnswer = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        static_cast<const RemoteFrames*>(userdata)->take(reply);
        return 0;
    };
    askProgram(connection_, call_, "Frame", onAnswer, this);
}

void RemoteFrames::take(sd_bus_message* reply) const {
    call_.reset();
    uint32_t state = 0;
    std::span<const uint8_t> bytes;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &state) < 0 ||
        !readBytes(reply, bytes)) {
        return;
    }
    state_ = windows_wire::stateOfNumber(state);
    frame_ = windows_wire::frameOfBytes(bytes);
}

uint64_t RemoteKeyboard::changeCount() const {
    if (!call_) {
        constexpr sd_bus_message_handler_t onAnswer = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            static_cast<const RemoteKeyboard*>(userdata)->take(reply);
            return 0;
        };
        askProgram(connection_, call_, "KeyboardSnapshot", onAnswer, this);
    }
    return snapshot_.changeCount;
}

void RemoteKeyboard::take(sd_bus_message* reply) const {
    call_.reset();
    int plugged = 0;
    uint32_t mode = 0;
    std::span<const uint8_t> colour;
    std::span<const uint8_t> leds;
    uint64_t changes = 0;
    emulator::KeyboardSnapshot next;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "bu", &plugged, &mode) < 0 ||
        !readBytes(reply, colour) || colour.size() != 3 || !readBytes(reply, leds) ||
        !windows_wire::ledsOfBytes(leds, next.leds) || sd_bus_message_read(reply, "t", &changes) < 0) {
        return;
    }
    next.plugged = plugged != 0;
    next.mode = windows_wire::modeOfNumber(mode);
    next.staticColour = {colour[0], colour[1], colour[2]};
    next.changeCount = changes;
    snapshot_ = next;
}

RemoteProfiles::RemoteProfiles(SdBusQtPump& connection) : connection_(connection) {
    constexpr sd_bus_message_handler_t onSignal = [](sd_bus_message* signal, void* userdata, sd_bus_error*) {
        static_cast<RemoteProfiles*>(userdata)->take(signal);
        return 0;
    };
    sd_bus_slot* raw = nullptr;
    if (sd_bus_match_signal(connection_.bus(), &raw, nullptr, windows_wire::kProgramPath,
                            windows_wire::kProgramInterface, "ProfilesChanged", onSignal, this) >= 0) {
        announced_.reset(raw);
    }
    linux_platform::SdBusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(connection_.bus(), nullptr, windows_wire::kProgramPath, windows_wire::kProgramInterface,
                           "Profiles", error.get(), &reply, "") >= 0) {
        linux_platform::SdBusMessage answer(reply);
        take(reply);
    }
}

void RemoteProfiles::take(sd_bus_message* message) {
    std::vector<ProfileListing> listed;
    if (sd_bus_message_enter_container(message, 'a', "(sb)") < 0) {
        return;
    }
    const char* name = nullptr;
    int broken = 0;
    while (sd_bus_message_read(message, "(sb)", &name, &broken) > 0) {
        listed.push_back({name, broken != 0});
    }
    (void)sd_bus_message_exit_container(message);
    if (listed != listed_) {
        listed_ = std::move(listed);
        changes_.notify();
    }
}

std::optional<ProfileFailure> RemoteProfiles::save(const std::string& name) {
    linux_platform::SdBusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection_.bus(), nullptr, windows_wire::kProgramPath,
                                     windows_wire::kProgramInterface, "SaveProfile", error.get(), &reply, "s",
                                     name.c_str());
    linux_platform::SdBusMessage answer(reply);
    // A synchronous call may have read other messages into the queue.
    connection_.processSoon();
    const char* problem = nullptr;
    if (r < 0 || sd_bus_message_read(reply, "s", &problem) < 0) {
        return ProfileFailure{ProfileFailure::Kind::writeFailed,
                              std::string("Lumenkey did not answer: ") + error.message()};
    }
    if (problem[0] != '\0') {
        return ProfileFailure{ProfileFailure::Kind::writeFailed, problem};
    }
    return std::nullopt;
}

} // namespace lumenkey
