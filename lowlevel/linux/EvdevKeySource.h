#pragma once

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/SharedKeyLayout.h"
#include "lowlevel/linux/UdevHandles.h"
#include "lowlevel/linux/XkbKeyText.h"
#include "platform/Log.h"

#include <atomic>
#include <bitset>
#include <linux/input-event-codes.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace lumenkey::linux_input {

// Decodes the byte stream of one evdev node into key presses. Reads may end in
// the middle of an event; the rest waits for the next read.
class EvdevStreamDecoder {
public:
    // Called for each key-down (press or auto-repeat) with its evdev code and
    // whether it is a repeat.
    using OnKey = std::function<void(uint32_t code, int32_t value)>;

    using OnResync = std::function<void()>;

    // Feeds bytes; calls `onKey` for every EV_KEY event (value 0 release, 1 press,
    // 2 repeat) outside a dropped stretch (SYN_DROPPED until the next SYN_REPORT),
    // and `onResync` at the end of each dropped stretch: the releases and presses
    // lost in it are only known from the device's key state.
    void feed(const uint8_t* data, size_t length, const OnKey& onKey, const OnResync& onResync = {});

private:
    std::vector<uint8_t> pending_;
    bool dropping_ = false;
};

// Every evdev node that udev marks as a keyboard, read without grabbing on the
// thread "Lumenkey.eventTap", so the user's typing reaches the desktop exactly
// as before. Keyboards plugged in later are picked up through a udev monitor.
class EvdevKeySource final : public KeySource {
public:
    // With `layout`, letters follow the X server's layout and group whenever the
    // X11 source publishes one; otherwise the system's configured layout.
    explicit EvdevKeySource(Logger& logger, std::shared_ptr<SharedKeyLayout> layout = nullptr);
    ~EvdevKeySource() override;
    EvdevKeySource(const EvdevKeySource&) = delete;
    EvdevKeySource& operator=(const EvdevKeySource&) = delete;

    bool hasPermission() override;
    // The whole session when the lit keyboard's nodes (or every keyboard's) are
    // readable; part of it when only other keyboards are.
    Reach reach() override;
    bool install(KeyDownHandler onKeyDown) override;
    void uninstall() override;
    bool listening() override;
    // Tells when the reader stops on its own, and when keyboards come or go or
    // their permissions change (through an InputDeviceWatch).
    std::unique_ptr<Cancellable> followChanges(MainQueue& mainQueue, std::function<void()> changed) override;
    bool reachFollowed() const override { return reachFollowed_; }

private:
    // How the reader thread, when it ends on its own, reaches the follower.
    struct StopNotice {
        std::mutex mutex;
        MainQueue* mainQueue = nullptr;  // null: not followed
        std::function<void()> changed;
    };
    static void tellStopped(const std::shared_ptr<StopNotice>& notice);

    struct Node {
        UniqueFd fd;
        EvdevStreamDecoder decoder;
        std::bitset<KEY_CNT> down;  // keys this keyboard holds down, as far as we heard
    };

    // True when it ended on its own, false when asked to by uninstall.
    bool run();
    void addNode(const std::string& devnode);
    void readNode(const std::string& devnode);
    void onUdevEvent();
    void forget(std::map<std::string, Node>::iterator node);
    void keyEvent(Node& node, uint32_t code, int32_t value);
    void resync(Node& node);
    // Switches to the layout the X server publishes (or back to the system's).
    void followLayout();
    void replayHeldKeys();

    Logger& logger_;
    KeyDownHandler onKeyDown_;
    // Owned by the reader thread while it runs; set up by install before it starts.
    Udev udev_;
    UdevMonitor monitor_;
    UniqueFd wake_;
    std::map<std::string, Node> nodes_;
    uint64_t nodesChanged_ = 0;  // counts the nodes added and forgotten
    std::shared_ptr<SharedKeyLayout> layout_;
    std::unique_ptr<XkbKeyText> keyText_;
    uint64_t keymapSerial_ = 0;  // of the published keymap in use; 0: the system's
    std::thread thread_;
    // Set by the reader thread when it ends on its own (an error, or no keyboard
    // left and no way to hear of a new one).
    std::atomic<bool> ended_{false};
    std::shared_ptr<StopNotice> stopNotice_ = std::make_shared<StopNotice>();
    bool reachFollowed_ = false;  // main thread
};

// The keyboard event nodes ("/dev/input/eventN") udev currently lists.
std::vector<std::string> keyboardEventNodes(udev* context);
// Whether udev calls this input device a keyboard with an event node.
bool isKeyboardEventNode(udev_device* device);

} // namespace lumenkey::linux_input
