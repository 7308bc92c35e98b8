#pragma once

// The program's names on the session bus. The interface's version is in its
// name: a change that breaks callers gets a new interface beside the old one.
// data/io.github.lumenkey.Lumenkey1.xml describes it; docs/dbus-interface.md
// documents it.
namespace lumenkey::bus {

inline constexpr const char* kServiceName = "io.github.lumenkey.Lumenkey";
// Held by a preview (lumenkey --virtual-keyboard) while it runs: it serves no
// object and takes no commands, but the client can say that it is there.
inline constexpr const char* kPreviewServiceName = "io.github.lumenkey.Lumenkey.Preview";
inline constexpr const char* kObjectPath = "/io/github/lumenkey/Lumenkey";
inline constexpr const char* kInterface = "io.github.lumenkey.Lumenkey1";
// Present only while an emulated keyboard stands in for the USB one.
inline constexpr const char* kEmulatorInterface = "io.github.lumenkey.Emulator1";

inline constexpr const char* kErrorUnknownSetting = "io.github.lumenkey.Lumenkey1.Error.UnknownSetting";
inline constexpr const char* kErrorWrongType = "io.github.lumenkey.Lumenkey1.Error.WrongType";
inline constexpr const char* kErrorInvalidValue = "io.github.lumenkey.Lumenkey1.Error.InvalidValue";
inline constexpr const char* kErrorNoDisplay = "io.github.lumenkey.Lumenkey1.Error.NoDisplay";
inline constexpr const char* kErrorUnknownKey = "io.github.lumenkey.Lumenkey1.Error.UnknownKey";
inline constexpr const char* kErrorNoSuchProfile = "io.github.lumenkey.Lumenkey1.Error.NoSuchProfile";
inline constexpr const char* kErrorInvalidName = "io.github.lumenkey.Lumenkey1.Error.InvalidName";

} // namespace lumenkey::bus
