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
//
// The source tells of presses only, so that a key typed and let go costs one
// wake-up, not two: whether a key is still down matters only once its delay
// is over. Then the repeater asks (`askHeld`): from that moment the source
// tells of releases too and answers through `answerHeld`; a key still down
// repeats until its release, a key already up does not. Once no repeat runs
// and none is asked about, `releasesUnneeded` says that releases may go
// unheard again.
class KeyRepeater {
public:
    using OnRepeat = std::function<void(uint32_t x11Keycode)>;
    using AskHeld = std::function<void(uint32_t x11Keycode)>;

    KeyRepeater(MainQueue& mainQueue, OnRepeat onRepeat, AskHeld askHeld, std::function<void()> releasesUnneeded);
    KeyRepeater(const KeyRepeater&) = delete;
    KeyRepeater& operator=(const KeyRepeater&) = delete;

    void setControls(const RepeatControls& controls);
    void pressed(uint32_t x11Keycode);
    void released(uint32_t x11Keycode);
    // Whether the key asked about was still down; an answer about another key,
    // or one that came after the question was dropped, changes nothing.
    void answerHeld(uint32_t x11Keycode, bool down);
    // Ends any repeat and its timer, and forgets the question asked, without a
    // word to the source (which is going or gone).
    void stop();

    std::optional<uint32_t> repeatingKey() const { return key_; }
    // Between `askHeld` and `releasesUnneeded`.
    bool hearsReleases() const { return key_.has_value() && phase_ != Phase::delay; }

private:
    enum class Phase { delay, asking, repeating };

    // The timer's: the delay over, or the next repeat.
    void tick();
    void delayOver();
    // As `stop`, telling the source when it heard releases for this key.
    void end();

    MainQueue& mainQueue_;
    OnRepeat onRepeat_;
    AskHeld askHeld_;
    std::function<void()> releasesUnneeded_;
    RepeatControls controls_;
    std::optional<uint32_t> key_;
    Phase phase_ = Phase::delay;
    // Only while a key waits for its delay or repeats: a press that is released
    // before its delay leaves nothing to wake the main loop after that delay.
    std::unique_ptr<Cancellable> timer_;
};

} // namespace lumenkey::linux_input
