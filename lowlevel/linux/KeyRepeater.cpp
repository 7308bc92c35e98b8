#include "lowlevel/linux/KeyRepeater.h"

namespace lumenkey::linux_input {

KeyRepeater::KeyRepeater(MainQueue& mainQueue, OnRepeat onRepeat, AskHeld askHeld,
                         std::function<void()> releasesUnneeded)
    : mainQueue_(mainQueue), onRepeat_(std::move(onRepeat)), askHeld_(std::move(askHeld)),
      releasesUnneeded_(std::move(releasesUnneeded)) {}

void KeyRepeater::setControls(const RepeatControls& controls) {
    controls_ = controls;
    if (key_ && !controls_.repeats(*key_)) {
        end();
    }
}

void KeyRepeater::pressed(uint32_t x11Keycode) {
    if (!controls_.repeats(x11Keycode)) {
        return;
    }
    // The key that repeated, or was asked about, matters no longer: the new one
    // takes the repeat, and only its release will matter, once its delay is over.
    end();
    key_ = x11Keycode;
    phase_ = Phase::delay;
    timer_ = mainQueue_.scheduleRepeating(controls_.delay, [this] { delayOver(); });
}

void KeyRepeater::released(uint32_t x11Keycode) {
    if (key_ == x11Keycode) {
        end();
    }
}

void KeyRepeater::answerHeld(uint32_t x11Keycode, bool down) {
    if (key_ != x11Keycode || phase_ != Phase::asking) {
        return;
    }
    if (!down) {
        end();
        return;
    }
    phase_ = Phase::repeating;
    timer_ = mainQueue_.scheduleRepeating(controls_.interval, [this] {
        if (key_) {
            onRepeat_(*key_);
        }
    });
    onRepeat_(x11Keycode);
}

void KeyRepeater::stop() {
    key_.reset();
    phase_ = Phase::delay;
    timer_.reset();
}

void KeyRepeater::end() {
    const bool heard = hearsReleases();
    stop();
    if (heard) {
        releasesUnneeded_();
    }
}

void KeyRepeater::delayOver() {
    // No timer until the answer comes; the delay's own timer ends here (the
    // main queue lets a tick end its own timer). The source may answer at once.
    timer_.reset();
    phase_ = Phase::asking;
    askHeld_(*key_);
}

} // namespace lumenkey::linux_input
