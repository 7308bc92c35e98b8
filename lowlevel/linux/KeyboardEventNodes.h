#pragma once

#include "lowlevel/linux/UdevHandles.h"

#include <string>
#include <vector>

namespace lumenkey::linux_input {

// A /dev/input/event* node that udev calls a keyboard, and whether it belongs
// to the USB keyboard Lumenkey lights (1532:025D). Those nodes are the ones
// 70-lumenkey-input.rules gives the seat's active user.
struct KeyboardEventNode {
    std::string devnode;
    bool litKeyboard = false;
};

// The keyboard event nodes udev currently lists, each with its owner.
std::vector<KeyboardEventNode> keyboardEventNodesByOwner(udev* context);

// Whether an input device sits on the lit keyboard's USB device.
bool belongsToLitKeyboard(udev_device* device);

} // namespace lumenkey::linux_input
