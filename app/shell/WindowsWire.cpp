#include "app/shell/WindowsWire.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <unistd.h>

namespace lumenkey::windows_wire {

std::string focusName(PreferencesFocus focus) {
    switch (focus) {
    case PreferencesFocus::currentEffect: return "effect";
    case PreferencesFocus::saveProfile: return "save";
    case PreferencesFocus::keyColors: return "keys";
    case PreferencesFocus::currentBackground: break;
    }
    return "background";
}

std::optional<PreferencesFocus> focusNamed(std::string_view name) {
    for (const PreferencesFocus focus : {PreferencesFocus::currentBackground, PreferencesFocus::currentEffect,
                                         PreferencesFocus::saveProfile, PreferencesFocus::keyColors}) {
        if (focusName(focus) == name) {
            return focus;
        }
    }
    return std::nullopt;
}

uint32_t stateNumber(EngineState state) {
    switch (state) {
    case EngineState::running: return 1;
    case EngineState::waitingForDevice: return 2;
    case EngineState::stopped: break;
    }
    return 0;
}

EngineState stateOfNumber(uint32_t number) {
    switch (number) {
    case 1: return EngineState::running;
    case 2: return EngineState::waitingForDevice;
    default: return EngineState::stopped;
    }
}

std::optional<Frame> frameOfBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != kFrameBytes) {
        return std::nullopt;
    }
    Frame frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

std::vector<uint8_t> ledBytes(const emulator::LedMatrix& leds) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(emulator::kRows * emulator::kColumns * 3));
    for (const auto& row : leds) {
        for (const emulator::Rgb& led : row) {
            bytes.insert(bytes.end(), {led.r, led.g, led.b});
        }
    }
    return bytes;
}

bool ledsOfBytes(std::span<const uint8_t> bytes, emulator::LedMatrix& leds) {
    if (bytes.size() != static_cast<size_t>(emulator::kRows * emulator::kColumns * 3)) {
        return false;
    }
    size_t at = 0;
    for (auto& row : leds) {
        for (emulator::Rgb& led : row) {
            led = {bytes[at], bytes[at + 1], bytes[at + 2]};
            at += 3;
        }
    }
    return true;
}

uint32_t modeNumber(emulator::KeyboardMode mode) {
    switch (mode) {
    case emulator::KeyboardMode::staticColour: return 1;
    case emulator::KeyboardMode::customFrame: return 2;
    case emulator::KeyboardMode::spectrum: break;
    }
    return 0;
}

emulator::KeyboardMode modeOfNumber(uint32_t number) {
    switch (number) {
    case 1: return emulator::KeyboardMode::staticColour;
    case 2: return emulator::KeyboardMode::customFrame;
    default: return emulator::KeyboardMode::spectrum;
    }
}

namespace {

// `bus` started, unless setting it up failed already (`r` < 0).
linux_platform::SdBus started(linux_platform::SdBus bus, int r, std::string& problem) {
    if (r >= 0) {
        r = sd_bus_start(bus.get());
    }
    if (r < 0) {
        problem = std::strerror(-r);
        return nullptr;
    }
    return bus;
}

} // namespace

linux_platform::SdBus serveConnection(UniqueFd socket, std::string& problem) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    linux_platform::SdBus bus(raw);
    sd_id128_t id{};
    if (r >= 0) {
        r = sd_id128_randomize(&id);
    }
    if (r >= 0) {
        r = sd_bus_set_fd(raw, socket.get(), socket.get());
    }
    if (r >= 0) {
        (void)socket.release();  // the connection's now
        r = sd_bus_set_server(raw, 1, id);
    }
    if (r >= 0) {
        r = sd_bus_set_anonymous(raw, 0);
    }
    return started(std::move(bus), r, problem);
}

linux_platform::SdBus joinConnection(int fd, std::string& problem) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    linux_platform::SdBus bus(raw);
    if (r >= 0) {
        r = sd_bus_set_fd(raw, fd, fd);
    }
    if (r >= 0) {
        r = sd_bus_set_method_call_timeout(raw, kCallTimeoutMicroseconds);
    }
    return started(std::move(bus), r, problem);
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace lumenkey::windows_wire
