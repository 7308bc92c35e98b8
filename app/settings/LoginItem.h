#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace lumenkey {

// Launching at login through XDG autostart: the desktop entry
// $XDG_CONFIG_HOME/autostart/lumenkey.desktop (~/.config when the variable is
// unset, empty or relative) is written on register and removed on unregister.
// The item counts as enabled when the file exists and does not say Hidden=true,
// which is how desktops let a user switch an autostart entry off.
class LoginItem {
public:
    // `executable`: the program the entry starts; empty: this process's executable.
    explicit LoginItem(std::string executable = {});

    std::string entryPath() const;
    bool isEnabled() const;

    // Each returns the reason on failure.
    std::optional<std::string> registerItem();
    std::optional<std::string> unregisterItem();

    // Registers or unregisters; a failure is written to `out` as one line
    // "Launch at login error: <reason>" and otherwise ignored.
    void setEnabled(bool on, std::ostream& out);

    // The entry's text, with the executable quoted for the Exec key.
    std::string desktopEntry() const;

private:
    std::string executable_;
};

} // namespace lumenkey
