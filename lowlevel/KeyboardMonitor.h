#pragma once

#include "lowlevel/SessionGate.h"
#include "platform/ChangeNotifier.h"
#include "platform/Clock.h"
#include "platform/FlappingLog.h"
#include "platform/Log.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {
namespace linux_input {
class SharedKeyLayout;
}

// One way of hearing key-downs from the whole desktop. The monitor owns two:
// the evdev reader ("evdev") and the X11 raw-event listener ("X11").
class KeySource {
public:
    // `virtualKeyCode` is in the numbering of the key position map; `text` is what
    // the key types under the current layout without the Control transformation
    // (empty when it types nothing). Modifier keys alone deliver nothing.
    using KeyDownHandler = std::function<void(int64_t virtualKeyCode, std::u32string_view text)>;

    // How much of the user's typing a source can hear.
    enum class Reach {
        nothing,       // it cannot listen now
        part,          // only part of the typing: X11 applications under Wayland, or other keyboards
        wholeSession,  // every key typed in the session on the lit keyboard
    };

    virtual ~KeySource() = default;

    // Whether the platform lets this source hear keys right now (for evdev: a
    // keyboard node can be opened for reading; for X11: a display with XInput2 is
    // reachable). Called on the main thread; may take as long as connecting to a
    // display, so it is asked when that can have changed, never to draw a menu.
    virtual bool hasPermission() = 0;

    // What the source hears when it listens: asked with the same cost and at the
    // same moments as hasPermission. By default everything or nothing.
    virtual Reach reach() { return hasPermission() ? Reach::wholeSession : Reach::nothing; }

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

    // Starts telling the monitor, through `changed` on the main thread, when the
    // source stops on its own and when what it can hear may have changed, until
    // the handle goes. Null (the default): the source tells nothing, and the
    // monitor looks at it again every few seconds instead. Main thread only.
    [[nodiscard]] virtual std::unique_ptr<Cancellable> followChanges(MainQueue& mainQueue,
                                                                     std::function<void()> changed) {
        (void)mainQueue;
        (void)changed;
        return nullptr;
    }
    // Whether, while followed, a source that does not listen tells when it might
    // (so it need not be looked at again on a timer). Asked after followChanges.
    virtual bool reachFollowed() const { return false; }
};

// Captures key presses made anywhere on the desktop and hands each one with a
// matrix position to `onKeyPress`. Listens through two sources at once; the
// first one that delivers a key after a start becomes the active source and the
// other's keys are dropped, so one press is never counted twice. While running,
// a source that is not listening (it stopped on its own, or could not be
// installed before) is installed once it can listen: when the source tells that
// this may have changed, or, for a source that cannot tell, on a timer every
// 2 s. The timer runs only while such a source is not listening or a listening
// one cannot tell that it stopped: with sources that tell, nothing is polled.
// A source that comes and goes is logged at most once a second (see
// FlappingLog), on the clock given (the system's when none is).
//
// start, stop, requestPermissions and the permission queries run on the main
// thread; onKeyPress is called on the evdev thread "Lumenkey.eventTap" or on the
// main thread and must be quick and safe on both.
class KeyboardMonitor {
public:
    using KeyPressHandler = std::function<void(int64_t row, int64_t column, std::optional<char32_t> glyph)>;

    // The key sources as the log names them: the keyboards' input devices
    // (/dev/input/event*, read through evdev) and the X display (XInput2 raw
    // key presses).
    static constexpr const char* kTapSourceName = "evdev";
    static constexpr const char* kEventSourceName = "X11";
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
    // The Linux sources, gated by `sessionGate` (null: every press shows).
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock, std::unique_ptr<SessionGate> sessionGate);
    // Any sources, e.g. test doubles at the platform seam. Without a gate every
    // press is handed on. `clock` is the one `mainQueue` runs its delays on.
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock, std::unique_ptr<KeySource> tapSource,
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

    // What the two sources can hear, as last looked at: at start, whenever a
    // source is installed or stops, and on each re-arm (a source telling of a
    // change, or the timer's tick) while a source is not listening. Reading it
    // costs nothing (no display is contacted).
    struct KeyCapture {
        KeySource::Reach tap = KeySource::Reach::nothing;    // the keyboard input devices
        KeySource::Reach event = KeySource::Reach::nothing;  // the X display
        friend bool operator==(const KeyCapture&, const KeyCapture&) = default;
    };
    KeyCapture keyCapture() const;

    // The presses of the whole session can be heard: the lit keyboard's input
    // devices are readable, or the X display of an X11 session is reachable (an
    // Xwayland display of a Wayland session hears X11 applications only).
    bool hasAccessibilityPermission() const;
    // A keyboard input device is readable.
    bool hasInputMonitoringPermission() const;
    bool receivingEvents() const;

    // Announces what the menu, the icon and the bus show of the monitor: the
    // first press arriving after a start (on the thread that heard it), and a
    // source installed or stopped, a change of the key capture above, a start
    // and a stop (on the main thread).
    ChangeNotifier& changes() { return changes_; }

private:
    KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock,
                    const std::shared_ptr<linux_input::SharedKeyLayout>& layout,
                    std::unique_ptr<SessionGate> sessionGate);
    void handleKey(int64_t virtualKeyCode, std::u32string_view text, const char* source);
    // Install a source and add what the log says of it to `lines`.
    bool installTap(std::vector<std::string>& lines);
    bool installEventSource(std::vector<std::string>& lines);
    // Runs the re-arm timer exactly while some source must be looked at again
    // on its own (see the class comment).
    void updateRearmTimer();
    void rearm();
    // A source told of a change: one re-arm for a burst of them.
    void onSourceChanged();
    // Whether `source` (one of the two) is followed, and so tells when it stops;
    // and whether it also tells when, not listening, it might.
    bool tellsWhenItStops(const KeySource& source) const;
    bool tellsWhenItCanListen(const KeySource& source) const;
    // Looks at what the sources can hear now and announces a change.
    void refreshKeyCapture(bool tap, bool event);
    // Marks a source that stopped on its own as not installed, so that it is
    // installed again, and lets the other source take over if it was the active one.
    void noticeStopped(KeySource& source, bool& installed, const char* name);
    FlappingLog& logOf(const KeySource& source);

    MainQueue& mainQueue_;
    Logger& logger_;
    SystemClock systemClock_;  // when no clock is given
    // A source stopping and starting again, one log for each source.
    FlappingLog tapLog_;
    FlappingLog eventLog_;
    std::unique_ptr<KeySource> tapSource_;
    std::unique_ptr<KeySource> eventSource_;
    std::unique_ptr<SessionGate> sessionGate_;  // null: presses always show
    bool tapInstalled_ = false;    // main thread
    bool eventInstalled_ = false;  // main thread
    std::unique_ptr<Cancellable> rearmTimer_;
    std::unique_ptr<Cancellable> tapChanges_;    // null: the tap tells nothing
    std::unique_ptr<Cancellable> eventChanges_;  // null: the X11 source tells nothing
    bool rearmPosted_ = false;                   // main thread
    // Ends the re-arm posted by onSourceChanged with the monitor.
    Lifetime life_;

    mutable std::mutex lock_;
    std::shared_ptr<const KeyPressHandler> onKeyPress_;  // guarded by lock_
    const char* activeSource_ = nullptr;                 // guarded by lock_
    int64_t eventCount_ = 0;                             // guarded by lock_
    bool receivingEvents_ = false;                       // guarded by lock_
    bool showKeysInLog_ = false;                         // guarded by lock_
    KeyCapture keyCapture_;                              // guarded by lock_; written on the main thread
    ChangeNotifier changes_;
};

} // namespace lumenkey
