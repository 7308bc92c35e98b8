#include "lowlevel/linux/SharedKeyLayout.h"

namespace lumenkey::linux_input {

void SharedKeyLayout::publishKeymap(std::string keymapText) {
    std::lock_guard lock(mutex_);
    if (snapshot_ && snapshot_->keymapText && *snapshot_->keymapText == keymapText) {
        return;
    }
    Snapshot next = snapshot_.value_or(Snapshot{});
    next.keymapSerial = nextSerial_++;
    next.keymapText = std::make_shared<const std::string>(std::move(keymapText));
    snapshot_ = std::move(next);
}

void SharedKeyLayout::publishLocks(uint32_t lockedMods, int32_t lockedGroup) {
    std::lock_guard lock(mutex_);
    if (snapshot_) {
        snapshot_->lockedMods = lockedMods;
        snapshot_->lockedGroup = lockedGroup;
    }
}

void SharedKeyLayout::clear() {
    std::lock_guard lock(mutex_);
    snapshot_.reset();
}

std::optional<SharedKeyLayout::Snapshot> SharedKeyLayout::current() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

} // namespace lumenkey::linux_input
