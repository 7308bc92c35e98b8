#pragma once

#include "app/engine/FrameSource.h"
#include "app/settings/PreferencesFocus.h"
#include "emulator/KeyboardEmulator.h"
#include "platform/UniqueFd.h"
#include "platform/linux/SdBusHandles.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the program and its windows' helper (lumenkey-windows) say to each
// other over their private peer-to-peer connection: one object on each side,
// and how the values they pass are laid out. Both ends are built together, so
// the layout has no version.
namespace lumenkey::windows_wire {

// Served by the program: the settings, the engine's last frame, the profiles,
// the preview's keyboard and the ways out (see WindowsService).
inline constexpr const char* kProgramPath = "/io/github/lumenkey/Program";
inline constexpr const char* kProgramInterface = "io.github.lumenkey.Program";
// Served by the helper: the windows to show (see WindowsPeer).
inline constexpr const char* kWindowsPath = "/io/github/lumenkey/Windows";
inline constexpr const char* kWindowsInterface = "io.github.lumenkey.Windows";

// The helper's command line: the descriptor of its end of the connection,
// then Qt's own options as the program was given them.
inline constexpr std::string_view kConnectionOption = "--connection-fd=";
inline constexpr std::string_view kPreviewOption = "--preview";
// The helper only reads Qt's options, writes the arguments Qt left to the
// connection, one a line, and ends: how the program tells Qt's options from
// wrong ones without Qt of its own.
inline constexpr std::string_view kListOthersOption = "--list-others";
inline constexpr const char* kHelperFile = "lumenkey-windows";

// How long either side waits for an answer. The program never waits: its calls
// are asynchronous and only their answers time out.
inline constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

std::string focusName(PreferencesFocus focus);
std::optional<PreferencesFocus> focusNamed(std::string_view name);

uint32_t stateNumber(EngineState state);
EngineState stateOfNumber(uint32_t number);

// A frame as bytes: the 396 bytes, or none.
std::optional<Frame> frameOfBytes(std::span<const uint8_t> bytes);

// The preview keyboard's lights as 396 bytes, row by row.
std::vector<uint8_t> ledBytes(const emulator::LedMatrix& leds);
// False unless `bytes` holds exactly a matrix.
bool ledsOfBytes(std::span<const uint8_t> bytes, emulator::LedMatrix& leds);

uint32_t modeNumber(emulator::KeyboardMode mode);
emulator::KeyboardMode modeOfNumber(uint32_t number);

// The program's end of the connection, started without waiting for the
// helper: a server that takes only its own user (sd-bus's EXTERNAL
// authentication checks the peer's uid). Null, with `problem`, when it cannot
// be made; the socket is the connection's either way.
linux_platform::SdBus serveConnection(UniqueFd socket, std::string& problem);
// The helper's end, on the descriptor it was started with: calls time out
// after kCallTimeoutMicroseconds.
linux_platform::SdBus joinConnection(int fd, std::string& problem);

// Writes all of `text` to `fd`, again after EINTR and short writes.
bool writeAll(int fd, std::string_view text);

} // namespace lumenkey::windows_wire
