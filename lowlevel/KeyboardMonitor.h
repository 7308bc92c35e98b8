#pragma once

#include "lowlevel/SessionGate.h"
#include "platform/ChangeNotifier.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumenkey {
namespace linux_input {
class SharedKeyLayout;
}

// One way of hearing key-downs from the whole desktop. The monitor owns two:
// the evdev reader ("tap") and the X11 raw-event listener ("nsEvent").
class KeySource {
public:
    // `virtualKeyCode` is in the numbering of the key position map; `text` is what
    // the key types under the current layout without the Control transformation
    // (empty when it types nothing). Modifier keys alone deliver nothing.
    using KeyDownHandler = std::function<void(int64_t virtualKeyCode, std::u32string_view text)>;

    virtual ~KeySource() = default;

    // Whether the platform lets this source hear keys right now (for evdev: a
    // keyboard node can be opened for reading; for X11: a display with XInput2 is
    // reachable). Called on the main thread.
    virtual bool hasPermission() = 0;

    // Starts delivering key-downs to `onKeyDown` (on the source's own thread or on
    // the main thread). False when the source cannot listen. Main thread only.
    virtual bool install(KeyDownHandler onKeyDown) = 0;

    // Stops listening. When it returns, `onKeyDown` is not running and will not be
    // called again. Safe to call when not installed. Main thread only.
    virtual void uninstall() = 0;

    // True from a successful install until uninstall, or until the source stops
    // on its own (its reader ended on an error, its display went away). Main
    // thread only.
    virtual bool listening() = 0;
};

// Captures key presses made anywhere on the desktop and hands each one with a
// matrix position to `onKeyPress`. Listens through two sources at once; the
// first one that delivers a key after a start becomes the active source and the
// other's keys are dropped, so one press is never counted twice. While running,
// a timer every 2 s installs a source that is not listening (it stopped on its
// own, or could not be installed before) once it can listen.
//
// start, stop, requestPermissions and the permission queries run on the main
// thread; onKeyPress is called on the evdev thread "Lumenkey.eventTap" or on the
// main thread and must be quick and safe on both.
class KeyboardMonitor {
public:
    using KeyPressHandler = std::function<void(int64_t row, int64_t column, std::optional<char32_t> glyph)>;

    static constexpr const char* kTapSourceName = "tap";
    static constexpr const char* kEventSourceName = "nsEvent";
    static constexpr double kRearmInterval = 2.0;
    // Written right after the failure line of each source: what the failure
    // means on Linux and where to look next.
    static constexpr const char* kTapFailureMeaning =
        "Lumenkey: (the evdev key source) this user cannot read any keyboard input device, so key presses "
        "come only from the X display, if there is one; run `lumenkey --doctor` to see why and how to fix it";
    static constexpr const char* kEventFailureMeaning =
        "Lumenkey: (the X11 key source) no X display with the XInput2 extension can be reached (expected on "
        "Wayland), so key presses come only from the keyboard input devices; run `lumenkey --doctor` to see "
        "whether they can be read";

    // The Linux sources: evdev keyboards and the X display named by $DISPLAY,
    // both drawing letters from the X server's layout while it is followed.
    // Presses are gated by logind's view of the session.
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger);
    // Any sources, e.g. test doubles at the platform seam. Without a gate every
    // press is handed on.
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger, std::unique_ptr<KeySource> tapSource,
                    std::unique_ptr<KeySource> eventSource, std::unique_ptr<SessionGate> sessionGate = nullptr);
    // Stops listening first: no source thread outlives the monitor.
    ~KeyboardMonitor();
    KeyboardMonitor(const KeyboardMonitor&) = delete;
    KeyboardMonitor& operator=(const KeyboardMonitor&) = delete;

    // Settable before or after start, from the main thread.
    void setOnKeyPress(KeyPressHandler handler);

    // Installs both sources and the re-arm timer, and starts following the
    // session. True when at least one source is installed or the monitor was
    // already running. While the session is locked or not the active one, no
    // press reaches onKeyPress (nor the log); it only shows that keys arrive.
    bool start();
    // Removes both sources and the timer and resets the counters.
    void stop();
    // Nothing can ask the user for access on Linux: writes one line saying how
    // to get it.
    void requestPermissions();

    bool hasAccessibilityPermission();    // an X display with XInput2 is reachable
    bool hasInputMonitoringPermission();  // a keyboard event node is readable
    bool receivingEvents() const;

    // Announces what the menu, the icon and the bus show of the monitor: the
    // first press arriving after a start (on the thread that heard it), and a
    // source installed or stopped, a start and a stop (on the main thread).
    ChangeNotifier& changes() { return changes_; }

private:
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const std::shared_ptr<linux_input::SharedKeyLayout>& layout);
    void handleKey(int64_t virtualKeyCode, std::u32string_view text, const char* source);
    bool installTap();
    bool installEventSource();
    void startRearmTimer();
    void rearm();
    // Marks a source that stopped on its own as not installed, so that it is
    // installed again, and lets the other source take over if it was the active one.
    void noticeStopped(KeySource& source, bool& installed, const char* name);

    MainQueue& mainQueue_;
    Logger& logger_;
    std::unique_ptr<KeySource> tapSource_;
    std::unique_ptr<KeySource> eventSource_;
    std::unique_ptr<SessionGate> sessionGate_;  // null: presses always show
    bool tapInstalled_ = false;    // main thread
    bool eventInstalled_ = false;  // main thread
    std::unique_ptr<Cancellable> rearmTimer_;

    mutable std::mutex lock_;
    std::shared_ptr<const KeyPressHandler> onKeyPress_;  // guarded by lock_
    const char* activeSource_ = nullptr;                 // guarded by lock_
    int64_t eventCount_ = 0;                             // guarded by lock_
    bool receivingEvents_ = false;                       // guarded by lock_
    bool showKeysInLog_ = false;                         // guarded by lock_
    ChangeNotifier changes_;
};

} // namespace lumenkey
