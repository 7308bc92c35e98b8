/*
 * Describes fake devices to umockdev in its text format and routes the feature-report ioctls of
 * chosen hidraw nodes to a KeyboardEmulator. The methods that add devices build records and pass
 * them to Impl::add(), which turns a GError into an exception. attachEmulator() keeps one
 * Attachment per node in a map, and a raw pointer to it is the user data with which GLib calls
 * handleIoctl(). An Attachment must therefore outlive its signal connection, which sets the order
 * of steps in Impl::detach().
 */
#include "tests/support/UmockdevTestbed.h"

#include "platform/Format.h"

#include <umockdev.h>

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace lumenkey::testing {

namespace {

// Drops one reference where unique_ptr would otherwise call delete. Wrap only pointers whose
// reference the caller owns; a borrowed one would be released twice.
template <typename T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Needs no null check, because unique_ptr calls its deleter only for a non-null pointer. A
// GErrorPtr can thus wrap a rawError that was never set.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// What the ioctl handler of one node needs.
struct Attachment {
    std::string devnode;
    std::shared_ptr<emulator::KeyboardEmulator> emulator;
    GObjectPtr<UMockdevIoctlBase> handler;
};

// The request code of these ioctls includes the buffer length, so whole codes differ from call to
// call. _IOC_NR takes out the command number, which is the same for every length; the 1 is just a
// length to build the code with.
constexpr unsigned kSetFeatureNr = _IOC_NR(HIDIOCSFEATURE(1));
constexpr unsigned kGetFeatureNr = _IOC_NR(HIDIOCGFEATURE(1));

// Runs on the test bed's GMainContext thread for every ioctl on the node.
gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData) {
    auto* attachment = static_cast<Attachment*>(userData);
    const gulong request = umockdev_ioctl_client_get_request(client);
    const unsigned size = _IOC_SIZE(request);
    const bool setFeature = _IOC_TYPE(request) == 'H' && _IOC_NR(request) == kSetFeatureNr;
    const bool getFeature = _IOC_TYPE(request) == 'H' && _IOC_NR(request) == kGetFeatureNr;
    // A size of 0 has no room for the report id, and `size - 1` below would wrap to 4294967295.
    // Every path through this handler completes the client exactly once before it returns TRUE.
    if ((!setFeature && !getFeature) || size < 1) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    GError* rawError = nullptr;
    // `arg` is borrowed from the client and gets no owning pointer, whereas the resolved buffer is
    // a new reference that has to be dropped. It covers `size` bytes from the address the caller
    // passed.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GObjectPtr<UMockdevIoctlData> buffer(umockdev_ioctl_data_resolve(arg, 0, size, &rawError));
    GErrorPtr error(rawError);
    if (!buffer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }

    // Byte 0 is the report id; the report follows.
    uint8_t* bytes = static_cast<uint8_t*>(buffer->data);
    emulator::TransferResult result;
    if (setFeature) {
        result = attachment->emulator->setReport(std::span<const uint8_t>(bytes + 1, size - 1));
    } else {
        result = attachment->emulator->getReport(std::span<uint8_t>(bytes + 1, size - 1));
    }
    // Success returns the full length with the report id counted, as hidraw does: for a 91-byte
    // request the emulator handles 90 bytes and the caller gets 91.
    if (result.ok) {
        umockdev_ioctl_client_complete(client, static_cast<glong>(size), 0);
    } else {
        umockdev_ioctl_client_complete(client, -1, result.failure.errnoValue);
    }
    return TRUE;
}

std::string hex4(uint16_t value) { return strprintf("%04x", static_cast<unsigned>(value)); }

}  // namespace

struct UmockdevTestbed::Impl {
    GObjectPtr<UMockdevTestbed> testbed;
    // Counts up for every USB device added and is not wound back by remove(), so a later device
    // never gets the path of an earlier one.
    int nextPort = 1;
    int nextHidraw = 0;
    std::map<std::string, std::unique_ptr<Attachment>> attachments;

    void add(const std::string& description) {
        GError* rawError = nullptr;
        if (!umockdev_testbed_add_from_string(testbed.get(), description.c_str(), &rawError)) {
            GErrorPtr error(rawError);
            throw std::runtime_error("umockdev: " + std::string(error ? error->message : "cannot add device"));
        }
    }

    // Does nothing for a node without an attachment, so attachEmulator() can call it
    // unconditionally. A failure of umockdev to detach is dropped, and the attachment goes all the
    // same.
    void detach(const std::string& devnode) {
        auto it = attachments.find(devnode);
        if (it == attachments.end()) {
            return;
        }
        GError* rawError = nullptr;
        umockdev_testbed_detach_ioctl(testbed.get(), devnode.c_str(), &rawError);
        GErrorPtr error(rawError);
        // The handler must lose its pointer to the Attachment before erase() destroys it.
        // `devnode` may be the map's own key, as it is when the destructor calls, so it must not
        // be read after the erase.
        g_signal_handlers_disconnect_by_data(it->second->handler.get(), it->second.get());
        attachments.erase(it);
    }
};

UmockdevTestbed::UmockdevTestbed() : impl_(std::make_unique<Impl>()) {
    impl_->testbed.reset(umockdev_testbed_new());
}

// Attachments go first because detaching calls into the test bed, which has to be alive for that.
UmockdevTestbed::~UmockdevTestbed() {
    while (!impl_->attachments.empty()) {
        impl_->detach(impl_->attachments.begin()->first);
    }
    impl_->testbed.reset();
}

bool UmockdevTestbed::available() {
    // umockdev_in_mock_environment() looks for a path with a slash in
    // LD_PRELOAD, which umockdev-wrapper does not set.
    const char* preload = std::getenv("LD_PRELOAD");
    return umockdev_in_mock_environment() != FALSE ||
           (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr);
}

// Each path is built by extending the one above it. With the default keyboard on port 1 they are
// /devices/pci0000:00/usb1/1-1, then /1-1:1.2 for the interface, /0003:1532:025D.0001 for the hid
// device and /hidraw/hidraw0 for the node.
FakeKeyboardPaths UmockdevTestbed::addKeyboard(const FakeKeyboard& keyboard) {
    const int port = impl_->nextPort++;
    std::string hidraw = keyboard.hidrawName;
    if (hidraw.empty()) {
        hidraw = strprintf("hidraw%d", impl_->nextHidraw++);
    }
    // Reads the digits after the prefix, so "hidraw3" gives minor 3. A name given by the caller
    // must begin with "hidraw", as the offset is applied without a check.
    const int minor = std::atoi(hidraw.c_str() + std::string("hidraw").size());
    const std::string usb = strprintf("/devices/pci0000:00/usb1/1-%d", port);
    const std::string interface = usb + strprintf("/1-%d:1.%d", port, keyboard.interfaceNumber);
    const std::string hid = interface + strprintf("/0003:%04X:%04X.%04X", keyboard.vendorId, keyboard.productId, port);
    const std::string hidrawPath = hid + "/hidraw/" + hidraw;

    // Four records separated by blank lines, parent before child. The nesting of the P: paths is
    // what lets a walk up from the hidraw device reach the vendor and product ids of the
    // usb_device. The device number is port + 1, so port 1 has the node bus/usb/001/002.
    impl_->add(strprintf("P: %s\nN: bus/usb/001/%03d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                         "E: DEVNAME=/dev/bus/usb/001/%03d\nA: idVendor=%s\nA: idProduct=%s\nA: dev=189:%d\n\n"
                         "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=%02x\n\n"
                         "P: %s\nE: SUBSYSTEM=hid\nE: HID_ID=0003:%08X:%08X\n\n"
                         "P: %s\nN: %s\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/%s\nA: dev=241:%d\n",
                         usb.c_str(), port + 1, port + 1, hex4(keyboard.vendorId).c_str(),
                         hex4(keyboard.productId).c_str(), port, interface.c_str(), keyboard.interfaceNumber,
                         hid.c_str(), keyboard.vendorId, keyboard.productId, hidrawPath.c_str(), hidraw.c_str(),
                         hidraw.c_str(), minor));
    // The records name devices without the /sys prefix, while callers get full sysfs paths.
    return FakeKeyboardPaths{"/sys" + usb, "/sys" + hidrawPath, "/dev/" + hidraw};
}

std::string UmockdevTestbed::addUsbDevice(uint16_t vendorId, uint16_t productId) {
    const int port = impl_->nextPort++;
    const std::string usb = strprintf("/devices/pci0000:00/usb1/1-%d", port);
    // There is no N: line, so this device appears in sysfs but has no node under /dev.
    impl_->add(strprintf("P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\nA: idProduct=%s\n",
                         usb.c_str(), hex4(vendorId).c_str(), hex4(productId).c_str()));
    return "/sys" + usb;
}

std::string UmockdevTestbed::addKeyboardInputNode(int number, const std::string& usbDevice) {
    const std::string n = std::to_string(number);
    std::string parent = "/devices/virtual/input";
    if (!usbDevice.empty()) {
        // "/sys/devices/.../1-N" -> its interface 0 and the hid device below it.
        const std::string usb = usbDevice.substr(std::string("/sys").size());
        // For "/sys/devices/pci0000:00/usb1/1-3" and number 4, `usb` has lost "/sys", `port` is
        // "1-3" and the parent ends in "/1-3/1-3:1.0/0003:0000:0000.014/input". The first four
        // characters are cut unseen, so pass a path as addKeyboard() returned it.
        const std::string port = usb.substr(usb.rfind('/') + 1);
        parent = usb + "/" + port + ":1.0/0003:0000:0000.01" + n + "/input";
    }
    const std::string path = parent + "/input" + n + "/event" + n;
    // Event nodes have minors from 64 up on Linux, so event4 becomes 13:68.
    impl_->add("P: " + path + "\nN: input/event" + n + "\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/event" + n +
               "\nE: ID_INPUT=1\nE: ID_INPUT_KEY=1\nE: ID_INPUT_KEYBOARD=1\nA: dev=13:" + std::to_string(64 + number) +
               "\n");
    return "/sys" + path;
}

int UmockdevTestbed::nodeFd(const std::string& devnode) {
    return umockdev_testbed_get_dev_fd(impl_->testbed.get(), devnode.c_str());
}

void UmockdevTestbed::remove(const std::string& syspath) {
    umockdev_testbed_remove_device(impl_->testbed.get(), syspath.c_str());
}

void UmockdevTestbed::uevent(const std::string& syspath, const std::string& action) {
    umockdev_testbed_uevent(impl_->testbed.get(), syspath.c_str(), action.c_str());
}

// The earlier attachment is gone before the new one is tried, so when this throws the node is left
// with no emulator.
void UmockdevTestbed::attachEmulator(const std::string& devnode,
                                     std::shared_ptr<emulator::KeyboardEmulator> emulator) {
    impl_->detach(devnode);
    auto attachment = std::make_unique<Attachment>();
    attachment->devnode = devnode;
    attachment->emulator = std::move(emulator);
    attachment->handler.reset(umockdev_ioctl_base_new());
    // The signal stores the raw address. Moving the unique_ptr into the map later leaves the
    // object where it is on the heap, so that address stays valid.
    g_signal_connect(attachment->handler.get(), "handle-ioctl", G_CALLBACK(handleIoctl), attachment.get());

    GError* rawError = nullptr;
    const gboolean attached =
        umockdev_testbed_attach_ioctl(impl_->testbed.get(), devnode.c_str(), attachment->handler.get(), &rawError);
    GErrorPtr error(rawError);
    if (!attached) {
        throw std::runtime_error("umockdev: cannot attach to " + devnode + ": " +
                                 (error ? error->message : std::string("unknown error")));
    }
    impl_->attachments[devnode] = std::move(attachment);
}

void UmockdevTestbed::detach(const std::string& devnode) { impl_->detach(devnode); }

std::string UmockdevTestbed::root() const {
    std::unique_ptr<char, GFree> root(umockdev_testbed_get_root_dir(impl_->testbed.get()));
    return root ? std::string(root.get()) : std::string();
}

}  // namespace lumenkey::testing
