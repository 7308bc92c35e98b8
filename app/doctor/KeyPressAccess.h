#pragma once

namespace lumenkey {

// Key presses of the lit keyboard are shared only when the user asks: the
// installed key-press udev rule lies where udev does not read it, and this root
// command copies it to /etc/udev/rules.d (where upgrades leave it alone) and has
// udev apply it. The doctor, the help window and the docs show it with what it
// grants.
inline constexpr const char* kKeyPressAccessGrant =
    "to let Lumenkey, and every other program of yours while your session is active, read and write this "
    "keyboard's key presses";
inline constexpr const char* kKeyPressAccessEnable = "sudo lumenkey-key-access enable";
inline constexpr const char* kKeyPressAccessDisable = "sudo lumenkey-key-access disable";

} // namespace lumenkey
