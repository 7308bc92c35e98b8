#include "lowlevel/linux/EvdevKeySource.h"

#include "lowlevel/KeyCodes.h"
#include "lowlevel/linux/InputDeviceWatch.h"
#include "lowlevel/linux/KeyboardEventNodes.h"
#include "platform/Thread.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

namespace lumenkey::linux_input {
namespace {

// Non-blocking, because readNode reads until EAGAIN and would otherwise hang the thread on the
// first idle keyboard.
UniqueFd openForReading(const std::string& devnode) {
    return UniqueFd(::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

} // namespace

// Relies on udev's own classification. The 16 characters compared are the whole prefix
// "/dev/input/event", which leaves out other nodes of the same device.
bool isKeyboardEventNode(udev_device* device) {
    const char* devnode = udev_device_get_devnode(device);
    const char* keyboard = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD");
    return devnode != nullptr && std::strncmp(devnode, "/dev/input/event", 16) == 0 && keyboard != nullptr &&
           std::strcmp(keyboard, "1") == 0;
}

std::vector<std::string> keyboardEventNodes(udev* context) {
    std::vector<std::string> nodes;
    for (auto& node : keyboardEventNodesByOwner(context)) {
        nodes.push_back(std::move(node.devnode));
    }
    return nodes;
}

// Accepts chunks cut at any byte: complete events are decoded and the rest waits in pending_. With
// 24-byte events, a chunk of 30 bytes yields one event and keeps 6 bytes for the next call.
void EvdevStreamDecoder::feed(const uint8_t* data, size_t length, const OnKey& onKey, const OnResync& onResync) {
    pending_.insert(pending_.end(), data, data + length);
    size_t offset = 0;
    while (pending_.size() - offset >= sizeof(input_event)) {
        input_event event;
        // Copied out because the position in the byte buffer need not be aligned for an
        // input_event.
        std::memcpy(&event, pending_.data() + offset, sizeof event);
        offset += sizeof event;
        if (event.type == EV_SYN) {
            // After SYN_DROPPED the events up to the next SYN_REPORT are an incomplete remainder.
            // They are skipped, and onResync then has the caller fetch the real key state.
            if (event.code == SYN_DROPPED) {
                dropping_ = true;
            } else if (event.code == SYN_REPORT && dropping_) {
                dropping_ = false;
                if (onResync) {
                    onResync();
                }
            }
        } else if (event.type == EV_KEY && !dropping_) {
            onKey(event.code, event.value);
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

EvdevKeySource::EvdevKeySource(Logger& logger, std::shared_ptr<SharedKeyLayout> layout)
    : logger_(logger), layout_(std::move(layout)) {}

EvdevKeySource::~EvdevKeySource() { uninstall(); }

bool EvdevKeySource::hasPermission() {
    Udev context(udev_new());
    for (const auto& devnode : keyboardEventNodes(context.get())) {
        if (openForReading(devnode)) {
            return true;
        }
    }
    return false;
}

// Readable nodes count as the whole session if one is the lit keyboard or if none is unreadable.
// With three nodes of which one is readable, the answer is part, unless that one is the lit
// keyboard.
KeySource::Reach EvdevKeySource::reach() {
    Udev context(udev_new());
    int nodes = 0;
    int readable = 0;
    int litReadable = 0;
    for (const auto& node : keyboardEventNodesByOwner(context.get())) {
        ++nodes;
        if (openForReading(node.devnode)) {
            ++readable;
            litReadable += node.litKeyboard ? 1 : 0;
        }
    }
    // Must come first: with no nodes at all, the comparison below would be 0 == 0 and claim the
    // whole session.
    if (readable == 0) {
        return Reach::nothing;
    }
    return litReadable > 0 || readable == nodes ? Reach::wholeSession : Reach::part;
}

bool EvdevKeySource::install(KeyDownHandler onKeyDown) {
    if (thread_.joinable()) {
        return true;
    }
    udev_.reset(udev_new());
    if (!udev_) {
        return false;
    }
    // Keyboards plugged in later; without the monitor the ones found now still
    // serve. Opened before the listing, so that one plugged in meanwhile is
    // listed or announced (or both: a node is added once).
    monitor_ = openUdevMonitor(udev_.get(), "input");
    for (const auto& devnode : keyboardEventNodes(udev_.get())) {
        addNode(devnode);
    }
    if (nodes_.empty()) {
        monitor_.reset();
        udev_.reset();
        return false;
    }
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) {
        nodes_.clear();
        monitor_.reset();
        udev_.reset();
        return false;
    }
    keyText_ = std::make_unique<XkbKeyText>(systemLayoutNames());
    keymapSerial_ = 0;
    onKeyDown_ = std::move(onKeyDown);
    ended_ = false;
    thread_ = std::thread([this, notice = stopNotice_] {
        const bool onItsOwn = run();
        ended_ = true;
        if (onItsOwn) {
            tellStopped(notice);
        }
    });
    return true;
}

std::unique_ptr<Cancellable> EvdevKeySource::followChanges(MainQueue& mainQueue, std::function<void()> changed) {
    std::shared_ptr<InputDeviceWatch> devices = InputDeviceWatch::start(mainQueue, changed);
    reachFollowed_ = devices != nullptr;
    {
        std::lock_guard guard(stopNotice_->mutex);
        stopNotice_->mainQueue = &mainQueue;
        stopNotice_->changed = std::move(changed);
    }
    // The handle shares ownership of the notice, so cancelling works even after this source is
    // destroyed. Clearing under the mutex means a stopping thread either posts before this or
    // finds no queue.
    return std::make_unique<CancelBy>([notice = stopNotice_, devices]() mutable {
        devices.reset();
        std::lock_guard guard(notice->mutex);
        notice->mainQueue = nullptr;
        notice->changed = nullptr;
    });
}

void EvdevKeySource::tellStopped(const std::shared_ptr<StopNotice>& notice) {
    std::lock_guard guard(notice->mutex);
    if (notice->mainQueue == nullptr) {
        return;
    }
    // Looked up again when it runs: the follower may be gone by then.
    notice->mainQueue->post([weak = std::weak_ptr<StopNotice>(notice)] {
        std::function<void()> changed;
        if (const auto alive = weak.lock()) {
            std::lock_guard guard(alive->mutex);
            // Copied under the lock but called outside it: the callback may cancel the follower,
            // which takes the same mutex.
            changed = alive->changed;
        }
        if (changed) {
            changed();
        }
    });
}

// A thread that has returned stays joinable until it is joined, so ended_ is needed as well.
bool EvdevKeySource::listening() { return thread_.joinable() && !ended_; }

// Wakes the reader out of poll, joins it, and only then releases what it was using. The key
// handler must not call this, since it runs on the reader thread and a thread cannot join itself.
void EvdevKeySource::uninstall() {
    if (!thread_.joinable()) {
        return;
    }
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    nodes_.clear();
    monitor_.reset();
    udev_.reset();
    wake_.reset();
    keyText_.reset();
    onKeyDown_ = nullptr;
}

void EvdevKeySource::addNode(const std::string& devnode) {
    if (nodes_.count(devnode) != 0) {
        return;
    }
    UniqueFd fd = openForReading(devnode);
    if (fd) {
        nodes_.emplace(devnode, Node{std::move(fd), {}, {}});
        ++nodesChanged_;
    }
}

void EvdevKeySource::onUdevEvent() {
    UdevDevice device(udev_monitor_receive_device(monitor_.get()));
    if (!device) {
        return;
    }
    const char* action = udev_device_get_action(device.get());
    const char* devnode = udev_device_get_devnode(device.get());
    if (action == nullptr || devnode == nullptr) {
        return;
    }
    if (std::strcmp(action, "add") == 0 && isKeyboardEventNode(device.get())) {
        addNode(devnode);
    } else if (std::strcmp(action, "remove") == 0) {
        // Looked up by path alone; a removed device that was never opened here is simply not
        // found.
        if (auto it = nodes_.find(devnode); it != nodes_.end()) {
            forget(it);
        }
    }
}

void EvdevKeySource::readNode(const std::string& devnode) {
    auto it = nodes_.find(devnode);
    // A removal handled earlier in the same poll round may have dropped this node while its name
    // is still in the list.
    if (it == nodes_.end()) {
        return;
    }
    std::array<uint8_t, 64 * sizeof(input_event)> buffer;
    // The node is non-blocking, so we read until it has nothing more.
    for (;;) {
        const ssize_t got = ::read(it->second.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        if (got <= 0) {
            // Unplugged (ENODEV) or broken: forget it; udev re-adds a keyboard that comes back.
            forget(it);
            return;
        }
        Node& node = it->second;
        node.decoder.feed(
            buffer.data(), static_cast<size_t>(got),
            [this, &node](uint32_t code, int32_t value) { keyEvent(node, code, value); },
            [this, &node] { resync(node); });
    }
}

void EvdevKeySource::forget(std::map<std::string, Node>::iterator node) {
    // A Shift held on a keyboard that goes away is not held any more.
    for (uint32_t code = 0; code < KEY_CNT; ++code) {
        if (node->second.down[code]) {
            keyText_->update(code, false);
        }
    }
    nodes_.erase(node);
    ++nodesChanged_;
}

// The value is 0 for release, 1 for press and 2 for auto-repeat. Repeats reach the handler like
// presses but leave the held state alone. The text is taken before the key's own press is
// recorded, so it reflects only keys pressed earlier, such as a held Shift.
void EvdevKeySource::keyEvent(Node& node, uint32_t code, int32_t value) {
    if (code >= KEY_CNT) {
        return;
    }
    if (value == 1 || value == 2) {
        const std::optional<int64_t> virtualKey = keyDownVirtualKey(code);
        if (virtualKey) {
            // Must precede textOf, because it may replace keyText_ or change its locks.
            followLayout();
            const std::u32string text = keyText_->textOf(code);
            onKeyDown_(*virtualKey, text);
        }
    }
    // Only real changes pass, so a repeated press or a release of a key not known as held never
    // reaches the key text.
    if ((value == 0 || value == 1) && node.down[code] != (value == 1)) {
        node.down[code] = value == 1;
        keyText_->update(code, value == 1);
    }
}

// The kernel dropped events (the reader fell behind): a Shift released in the
// gap would otherwise stay pressed for every later letter. The device's own key
// state says what is held now.
void EvdevKeySource::resync(Node& node) {
    // Rounded up to whole words: 768 key codes take 12 words of 64 bits. Code 100 is then bit 36
    // of word 1.
    std::array<unsigned long, (KEY_CNT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))> bits{};
    const bool known = ::ioctl(node.fd.get(), EVIOCGKEY(sizeof bits), bits.data()) >= 0;
    constexpr size_t kBitsPerWord = 8 * sizeof(unsigned long);
    for (uint32_t code = 0; code < KEY_CNT; ++code) {
        // Without the state, what we believed held is released.
        const bool held = known && (bits[code / kBitsPerWord] >> (code % kBitsPerWord) & 1UL) != 0;
        if (node.down[code] != held) {
            node.down[code] = held;
            keyText_->update(code, held);
        }
    }
}

// Prefers the keymap published in layout_ and falls back to the system layout when there is none.
// It runs on every mapped key-down, so the serial is compared to avoid compiling the same keymap
// again; serial 0 marks the system layout.
void EvdevKeySource::followLayout() {
    if (!layout_) {
        return;
    }
    const std::optional<SharedKeyLayout::Snapshot> snapshot = layout_->current();
    if (snapshot && snapshot->keymapText) {
        if (snapshot->keymapSerial != keymapSerial_) {
            // Recorded before the keymap is compiled, so one that fails is not tried again at
            // every key; the previous key text stays in use.
            keymapSerial_ = snapshot->keymapSerial;
            auto published = std::make_unique<XkbKeyText>(XkbKeyText::fromKeymapText(*snapshot->keymapText));
            if (published->hasKeymap()) {
                keyText_ = std::move(published);
                replayHeldKeys();
            }
        }
        // Applied on every call, because locks such as Caps Lock change without a new keymap
        // serial.
        keyText_->setLocks(XkbKeyText::Locks{snapshot->lockedMods, snapshot->lockedGroup});
    } else if (keymapSerial_ != 0) {
        keymapSerial_ = 0;
        keyText_ = std::make_unique<XkbKeyText>(systemLayoutNames());
        replayHeldKeys();
    }
}

// A new key text knows of no pressed keys; without this, a Shift held across a layout change would
// be lost for the letters that follow.
void EvdevKeySource::replayHeldKeys() {
    for (const auto& [devnode, node] : nodes_) {
        for (uint32_t code = 0; code < KEY_CNT; ++code) {
            if (node.down[code]) {
                keyText_->update(code, true);
            }
        }
    }
}

bool EvdevKeySource::run() {
    setCurrentThreadName("Lumenkey.eventTap");
    raiseCurrentThreadPriority();
    logger_.log("Lumenkey: evdev reader thread running");
    // What to wait on, made again only when keyboards come or go: a key typed
    // costs no allocation here.
    std::vector<pollfd> fds;
    std::vector<std::string> names;
    const size_t firstNode = monitor_ ? 2 : 1;
    uint64_t listed = nodesChanged_ - 1;
    for (;;) {
        if (nodes_.empty() && !monitor_) {
            logger_.log("Lumenkey: keyboard reader stopped: no keyboard left");
            return true;
        }
        if (listed != nodesChanged_) {
            listed = nodesChanged_;
            fds.clear();
            names.clear();
            fds.push_back(pollfd{wake_.get(), POLLIN, 0});
            if (monitor_) {
                fds.push_back(pollfd{udev_monitor_get_fd(monitor_.get()), POLLIN, 0});
            }
            for (const auto& [devnode, node] : nodes_) {
                fds.push_back(pollfd{node.fd.get(), POLLIN, 0});
                names.push_back(devnode);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger_.log(std::string("Lumenkey: keyboard reader stopped: ") + std::strerror(errno));
            return true;
        }
        if (fds[0].revents != 0) {
            return false;
        }
        if (monitor_ && fds[1].revents != 0) {
            onUdevEvent();
        }
        for (size_t i = firstNode; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                readNode(names[i - firstNode]);
            }
        }
    }
}

} // namespace lumenkey::linux_input
