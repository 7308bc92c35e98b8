#include "lowlevel/linux/KeyRepeater.h"

namespace lumenkey::linux_input {

KeyRepeater::KeyRepeater(MainQueue& mainQueue, OnRepeat onRepeat)
    : mainQueue_(mainQueue), onRepeat_(std::move(onRepeat)) {}

void KeyRepeater::setControls(const RepeatControls& controls) {
    controls_ = controls;
    if (key_ && !controls_.repeats(*key_)) {
        stop();
    }
}

void KeyRepeater::pressed(uint32_t x11Keycode) {
    if (!controls_.repeats(x11Keycode)) {
        return;
    }
    key_ = x11Keycode;
    ++generation_;
    schedule(controls_.delay);
}

void KeyRepeater::released(uint32_t x11Keycode) {
    if (key_ == x11Keycode) {
        stop();
    }
}

void KeyRepeater::stop() {
    key_.reset();
    ++generation_;
}

void KeyRepeater::schedule(double seconds) {
    mainQueue_.postAfter(seconds, [self = std::weak_ptr<KeyRepeater*>(self_), generation = generation_] {
        const auto alive = self.lock();
        if (!alive) {
            return;
        }
        KeyRepeater& repeater = **alive;
        if (repeater.generation_ != generation || !repeater.key_) {
            return;
        }
        // Scheduled before the callback: it may press, release or stop.
        repeater.schedule(repeater.controls_.interval);
        repeater.onRepeat_(*repeater.key_);
    });
}

} // namespace lumenkey::linux_input
