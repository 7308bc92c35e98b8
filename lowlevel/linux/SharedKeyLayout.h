#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumenkey::linux_input {

// The keyboard layout the X server uses, handed from the X11 key source (main
// thread) to the evdev reader (its own thread), so that both draw the letters of
// the layout and group in use. Empty while no display is followed.
class SharedKeyLayout {
public:
    struct Snapshot {
        uint64_t keymapSerial = 0;  // changes whenever the keymap does
        std::shared_ptr<const std::string> keymapText;
        uint32_t lockedMods = 0;
        int32_t lockedGroup = 0;
    };

    // A new keymap (its text form); an unchanged text keeps the serial.
    void publishKeymap(std::string keymapText);
    void publishLocks(uint32_t lockedMods, int32_t lockedGroup);
    // No display any more: readers go back to their own layout.
    void clear();

    std::optional<Snapshot> current() const;

private:
    mutable std::mutex mutex_;
    std::optional<Snapshot> snapshot_;  // guarded by mutex_
    uint64_t nextSerial_ = 1;           // guarded by mutex_
};

} // namespace lumenkey::linux_input
