#include "lowlevel/linux/HidrawBackend.h"

#include "lowlevel/ReportProtocol.h"

#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumenkey::linux_backend {

namespace {

constexpr uint16_t kVendorInterface = 2;

// hidraw puts the report id in front of the report: 1 + 90 bytes.
constexpr std::size_t kFeatureBufferSize = 1 + report::kReportSize;

class HidrawTransport final : public Transport {
public:
    explicit HidrawTransport(UniqueFd fd) : fd_(std::move(fd)) {}

    int32_t controlRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                           uint16_t wLength, uint8_t* data) override {
        // The node is interface 2 and speaks feature report 0 only; anything else
        // is a request this transport cannot express.
        if (data == nullptr || wLength != report::kReportSize || wValue != report::kReportValue ||
            wIndex != report::kReportIndex) {
            return ioreturn::kBadArgument;
        }
        std::array<uint8_t, kFeatureBufferSize> buffer{};
        buffer[0] = static_cast<uint8_t>(wValue & 0xFF);  // report id
        if (bmRequestType == report::kRequestTypeOut && bRequest == report::kSetReport) {
            std::memcpy(buffer.data() + 1, data, report::kReportSize);
            if (ioctl(fd_.get(), HIDIOCSFEATURE(kFeatureBufferSize), buffer.data()) < 0) {
                return ioreturnFromErrno(errno);
            }
            return ioreturn::kSuccess;
        }
        if (bmRequestType == report::kRequestTypeIn && bRequest == report::kGetReport) {
            if (ioctl(fd_.get(), HIDIOCGFEATURE(kFeatureBufferSize), buffer.data()) < 0) {
                return ioreturnFromErrno(errno);
            }
            // The transferred length is not examined: a short reply leaves zeros.
            std::memcpy(data, buffer.data() + 1, report::kReportSize);
            return ioreturn::kSuccess;
        }
        return ioreturn::kBadArgument;
    }

private:
    UniqueFd fd_;  // holds the flock; closing releases it
};

const char* sysattr(udev_device* device, const char* name) {
    return device == nullptr ? nullptr : udev_device_get_sysattr_value(device, name);
}

bool isKeyboardInterface(udev_device* hidraw) {
    // Parents are owned by the child device: no unref for them.
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    const auto number = parseHexId(sysattr(interface, "bInterfaceNumber"));
    const auto vendor = parseHexId(sysattr(usbDevice, "idVendor"));
    const auto product = parseHexId(sysattr(usbDevice, "idProduct"));
    return number == kVendorInterface && vendor == kRazerVendorId && product == kKeyboardProductId;
}

// Opens the node and takes it for ourselves, as the platform's exclusive open
// does. A node locked by another program (or another handle of ours) is
// refused, and the caller goes on with the next keyboard.
UniqueFd openExclusively(const char* devnode) {
    UniqueFd fd(::open(devnode, O_RDWR | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return {};
    }
    return fd;
}

}  // namespace

int32_t ioreturnFromErrno(int errnoValue) {
    switch (errnoValue) {
    case 0:
        return ioreturn::kSuccess;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
        return ioreturn::kNoDevice;
    case EINVAL:
        return ioreturn::kBadArgument;
    case EBUSY:
        return ioreturn::kExclusiveAccess;
    case EBADF:
        return ioreturn::kNotOpen;
    case EINTR:
    case ECANCELED:
        return ioreturn::kAborted;
    case ETIMEDOUT:
        return ioreturn::kNotResponding;
    default:
        return ioreturn::kError;
    }
}

std::optional<uint16_t> parseHexId(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    // sysfs values end with a newline when read raw; libudev strips it, but
    // accept trailing whitespace either way.
    while (end != nullptr && (*end == '\n' || *end == ' ')) {
        ++end;
    }
    if (errno != 0 || end == text || end == nullptr || *end != '\0' || value > 0xFFFF || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::vector<std::string> keyboardHidrawNodes() {
    std::vector<std::string> nodes;
    UdevPtr context(udev_new());
    if (!context) {
        return nodes;
    }
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return nodes;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr hidraw(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!hidraw || !isKeyboardInterface(hidraw.get())) {
            continue;
        }
        if (const char* devnode = udev_device_get_devnode(hidraw.get())) {
            nodes.emplace_back(devnode);
        }
    }
    return nodes;
}

std::unique_ptr<Transport> HidrawBackend::openKeyboard() {
    // Only nodes that libudev reports for the matched device are ever opened.
    for (const auto& devnode : keyboardHidrawNodes()) {
        if (UniqueFd fd = openExclusively(devnode.c_str())) {
            return std::make_unique<HidrawTransport>(std::move(fd));
        }
    }
    return nullptr;
}

std::vector<UsbDeviceId> HidrawBackend::listUsbDevices() {
    std::vector<UsbDeviceId> devices;
    UdevPtr context(udev_new());
    if (!context) {
        return devices;
    }
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return devices;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) {
            continue;
        }
        const auto vendor = parseHexId(sysattr(device.get(), "idVendor"));
        const auto product = parseHexId(sysattr(device.get(), "idProduct"));
        if (!vendor || !product) {
            continue;
        }
        devices.push_back(UsbDeviceId{*vendor, *product});
    }
    return devices;
}

}  // namespace lumenkey::linux_backend
