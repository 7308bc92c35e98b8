/*
 * Lists the keyboard event nodes udev knows and marks those whose USB parent carries the lit
 * keyboard's vendor and product ids.
 */
#include "lowlevel/linux/KeyboardEventNodes.h"

#include "lowlevel/DeviceBackend.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/HidrawBackend.h"

namespace lumenkey::linux_input {

bool belongsToLitKeyboard(udev_device* device) {
    // The parent is owned by the child device: no unref for it.
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    // Keyboards not on USB, such as a laptop's built-in PS/2 one, have no such parent.
    if (usbDevice == nullptr) {
        return false;
    }
    const auto vendor = linux_backend::parseHexId(udev_device_get_sysattr_value(usbDevice, "idVendor"));
    const auto product = linux_backend::parseHexId(udev_device_get_sysattr_value(usbDevice, "idProduct"));
    // A missing or malformed id is nullopt, which equals no number, so it cannot match.
    return vendor == kRazerVendorId && product == kKeyboardProductId;
}

std::vector<KeyboardEventNode> keyboardEventNodesByOwner(udev* context) {
    std::vector<KeyboardEventNode> nodes;
    if (context == nullptr) {
        return nodes;
    }
    UdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate) {
        return nodes;
    }
    udev_enumerate_add_match_subsystem(enumerate.get(), "input");
    // This narrows the scan; isKeyboardEventNode still decides, since an input device can carry
    // the property without having an event node.
    udev_enumerate_add_match_property(enumerate.get(), "ID_INPUT_KEYBOARD", "1");
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevice device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device && isKeyboardEventNode(device.get())) {
            // The name is copied into the entry here, before `device` drops its reference.
            nodes.push_back({udev_device_get_devnode(device.get()), belongsToLitKeyboard(device.get())});
        }
    }
    return nodes;
}

} // namespace lumenkey::linux_input
