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
    // A key typed while the last one waits for its delay (typing) takes that
    // timer over, started again, rather than a new one.
    const bool heard = hearsReleases();
    key_ = x11Keycode;
    phase_ = Phase::delay;
    if (!timer_ || !mainQueue_.restart(*timer_, controls_.delay)) {
        timer_ = mainQueue_.scheduleRepeating(controls_.delay, [this] { tick(); });
    }
    if (heard) {
        releasesUnneeded_();
    }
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
    timer_ = mainQueue_.scheduleRepeating(controls_.interval, [this] { tick(); });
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

void KeyRepeater::tick() {
    if (!key_) {
        return;
    }
    if (phase_ == Phase::delay) {
        delayOver();
    } else if (phase_ == Phase::repeating) {
        onRepeat_(*key_);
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
