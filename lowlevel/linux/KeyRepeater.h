#pragma once

#include "platform/MainQueue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumenkey::linux_input {

// How the X server repeats held keys: its XKB repeat controls.
struct RepeatControls {
    bool enabled = false;   // the RepeatKeys control (`xset r on`)
    double delay = 0.660;   // seconds from the press to the first repeat
    double interval = 0.040;  // seconds between repeats
    // One bit per X key code: whether that key repeats (`xset r <keycode>`).
    std::array<uint8_t, 32> perKey{};

    bool repeats(uint32_t x11Keycode) const {
        return enabled && x11Keycode < 256 && (perKey[x11Keycode / 8] & (1u << (x11Keycode % 8))) != 0;
    }
};

// Makes the auto-repeats of a held key on the main loop, as the X server does
// for its clients: the last repeating key pressed repeats, first after `delay`,
// then every `interval`, until it is released; a key that does not repeat
// (a modifier) leaves a repeat in progress alone. A late timer gives one
// repeat, never a burst. Main thread only.
class KeyRepeater {
public:
    using OnRepeat = std::function<void(uint32_t x11Keycode)>;

    KeyRepeater(MainQueue& mainQueue, OnRepeat onRepeat);
    KeyRepeater(const KeyRepeater&) = delete;
    KeyRepeater& operator=(const KeyRepeater&) = delete;

    void setControls(const RepeatControls& controls);
    void pressed(uint32_t x11Keycode);
    void released(uint32_t x11Keycode);
    // Ends any repeat and its timer.
    void stop();

    std::optional<uint32_t> repeatingKey() const { return key_; }

private:
    void delayOver();

    MainQueue& mainQueue_;
    OnRepeat onRepeat_;
    RepeatControls controls_;
    std::optional<uint32_t> key_;
    // Only while a key repeats: a press that is released before its delay
    // leaves nothing to wake the main loop later.
    std::unique_ptr<Cancellable> timer_;
};

} // namespace lumenkey::linux_input
