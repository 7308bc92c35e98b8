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
    timer_ = mainQueue_.scheduleRepeating(controls_.delay, [this] { delayOver(); });
}

void KeyRepeater::released(uint32_t x11Keycode) {
    if (key_ == x11Keycode) {
        stop();
    }
}

void KeyRepeater::stop() {
    key_.reset();
    timer_.reset();
}

void KeyRepeater::delayOver() {
    // From here on at the interval; the delay's own timer ends here (the main
    // queue lets a tick end its own timer).
    timer_ = mainQueue_.scheduleRepeating(controls_.interval, [this] {
        if (key_) {
            onRepeat_(*key_);
        }
    });
    onRepeat_(*key_);
}

} // namespace lumenkey::linux_input
