#include "lowlevel/KeyboardMonitor.h"

#include "lowlevel/KeyCodes.h"
#include "lowlevel/KeyPositionMap.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/LogindSessionGate.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/Format.h"

#include <cstdlib>
#include <cstring>

namespace lumenkey {
namespace {

// The first keys typed after a start are often a password: their codes and
// letters reach the log only when a developer asks for them.
bool keysShownInLog() {
    const char* value = std::getenv("LUMENKEY_DEBUG_KEYS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

// The system clock is a member: it lives as long as what it times, and it
// holds no state to be constructed before use.
KeyboardMonitor::KeyboardMonitor(MainQueue& mainQueue, Logger& logger)
    : KeyboardMonitor(mainQueue, logger, systemClock_,
                      std::make_unique<linux_input::LogindSessionGate>(mainQueue, logger)) {}

KeyboardMonitor::KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock,
                                 std::unique_ptr<SessionGate> sessionGate)
    : KeyboardMonitor(mainQueue, logger, clock, std::make_shared<linux_input::SharedKeyLayout>(),
                      std::move(sessionGate)) {}

KeyboardMonitor::KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock,
                                 const std::shared_ptr<linux_input::SharedKeyLayout>& layout,
                                 std::unique_ptr<SessionGate> sessionGate)
    : KeyboardMonitor(mainQueue, logger, clock, std::make_unique<linux_input::EvdevKeySource>(logger, layout),
                      std::make_unique<linux_input::X11KeySource>(mainQueue, std::string(), layout),
                      std::move(sessionGate)) {}

KeyboardMonitor::KeyboardMonitor(MainQueue& mainQueue, Logger& logger, const Clock& clock,
                                 std::unique_ptr<KeySource> tapSource, std::unique_ptr<KeySource> eventSource,
                                 std::unique_ptr<SessionGate> sessionGate)
    : mainQueue_(mainQueue), logger_(logger), tapLog_(logger, clock, mainQueue, "the evdev key source"),
      eventLog_(logger, clock, mainQueue, "the X11 key source"), tapSource_(std::move(tapSource)),
      eventSource_(std::move(eventSource)), sessionGate_(std::move(sessionGate)) {}

KeyboardMonitor::~KeyboardMonitor() { stop(); }

void KeyboardMonitor::setOnKeyPress(KeyPressHandler handler) {
    auto shared = handler ? std::make_shared<const KeyPressHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onKeyPress_ = std::move(shared);
}

bool KeyboardMonitor::start() {
    noticeStopped(*tapSource_, tapInstalled_, kTapSourceName);
    noticeStopped(*eventSource_, eventInstalled_, kEventSourceName);
    if (tapInstalled_ || eventInstalled_) {
        logger_.log("Lumenkey: keyboard monitor already running");
        return true;
    }
    if (sessionGate_) {
        sessionGate_->follow();
    }
    if (!tapChanges_) {
        tapChanges_ = tapSource_->followChanges(mainQueue_, [this] { onSourceChanged(); });
    }
    if (!eventChanges_) {
        eventChanges_ = eventSource_->followChanges(mainQueue_, [this] { onSourceChanged(); });
    }
    {
        std::lock_guard guard(lock_);
        showKeysInLog_ = keysShownInLog();
    }
    refreshKeyCapture(true, true);
    const bool accessibility = hasAccessibilityPermission();
    const bool inputMonitoring = hasInputMonitoringPermission();
    if (!inputMonitoring) {
        requestPermissions();
    }
    logger_.log(strprintf("Lumenkey: starting keyboard monitor, whole session heard=%d, keyboard input devices "
                          "readable=%d",
                          accessibility ? 1 : 0, inputMonitoring ? 1 : 0));

    std::vector<std::string> lines;
    installTap(lines);
    installEventSource(lines);
    for (const std::string& line : lines) {
        logger_.log(line);
    }
    logger_.log(strprintf("Lumenkey: key sources listening: evdev=%d, X11=%d", tapInstalled_ ? 1 : 0,
                          eventInstalled_ ? 1 : 0));
    updateRearmTimer();
    changes_.notify();
    return tapInstalled_ || eventInstalled_;
}

bool KeyboardMonitor::installTap(std::vector<std::string>& lines) {
    tapInstalled_ = tapSource_->install(
        [this](int64_t virtualKeyCode, std::u32string_view text) { handleKey(virtualKeyCode, text, kTapSourceName); });
    if (tapInstalled_) {
        lines.emplace_back("Lumenkey: key source evdev (the keyboards' input devices) started");
    } else {
        lines.emplace_back("Lumenkey: key source evdev (the keyboards' input devices) could not start");
        lines.emplace_back(kTapFailureMeaning);
    }
    return tapInstalled_;
}

bool KeyboardMonitor::installEventSource(std::vector<std::string>& lines) {
    eventInstalled_ = eventSource_->install(
        [this](int64_t virtualKeyCode, std::u32string_view text) { handleKey(virtualKeyCode, text, kEventSourceName); });
    if (eventInstalled_) {
        lines.emplace_back("Lumenkey: key source X11 (the X display's raw key presses) started");
    } else {
        lines.emplace_back("Lumenkey: key source X11 (the X display's raw key presses) could not start");
        lines.emplace_back(kEventFailureMeaning);
    }
    return eventInstalled_;
}

void KeyboardMonitor::updateRearmTimer() {
    // A source is looked at on the timer while it does not listen and cannot
    // tell when it might, or while it listens and cannot tell that it stopped
    // (a reader error, an X server restart).
    auto polled = [this](bool installed, const KeySource& source) {
        return installed ? !tellsWhenItStops(source) : !tellsWhenItCanListen(source);
    };
    const bool needed = polled(tapInstalled_, *tapSource_) || polled(eventInstalled_, *eventSource_);
    if (!needed) {
        rearmTimer_.reset();
    } else if (!rearmTimer_) {
        // The handle is owned here and cancels the timer when destroyed, so the
        // tick never outlives the monitor.
        rearmTimer_ = mainQueue_.scheduleRepeating(kRearmInterval, [this] { rearm(); });
    }
}

bool KeyboardMonitor::tellsWhenItStops(const KeySource& source) const {
    return (&source == tapSource_.get() ? tapChanges_ : eventChanges_) != nullptr;
}

bool KeyboardMonitor::tellsWhenItCanListen(const KeySource& source) const {
    return tellsWhenItStops(source) && source.reachFollowed();
}

void KeyboardMonitor::onSourceChanged() {
    // Devices often change in bursts (a keyboard's nodes, then their
    // permissions): one look covers what is queued.
    if (rearmPosted_) {
        return;
    }
    rearmPosted_ = true;
    mainQueue_.post(life_.guard([this] {
        rearmPosted_ = false;
        if (tapChanges_ || eventChanges_) {  // not stopped meanwhile
            rearm();
        }
    }));
}

void KeyboardMonitor::rearm() {
    noticeStopped(*tapSource_, tapInstalled_, kTapSourceName);
    noticeStopped(*eventSource_, eventInstalled_, kEventSourceName);
    // A listening source keeps its reach; one that is not is looked at again.
    refreshKeyCapture(!tapInstalled_, !eventInstalled_);
    const KeyCapture capture = keyCapture();
    if (!tapInstalled_ && capture.tap != KeySource::Reach::nothing) {
        std::vector<std::string> lines{
            "Lumenkey: keyboard input devices readable now \u2014 starting key source evdev"};
        const bool installed = installTap(lines);
        tapLog_.log(std::move(lines));
        if (installed) {
            changes_.notify();
        }
    }
    if (!eventInstalled_ && capture.event != KeySource::Reach::nothing) {
        std::vector<std::string> lines{"Lumenkey: X display reachable \u2014 starting key source X11"};
        const bool installed = installEventSource(lines);
        eventLog_.log(std::move(lines));
        if (installed) {
            changes_.notify();
        }
    }
    updateRearmTimer();
}

void KeyboardMonitor::refreshKeyCapture(bool tap, bool event) {
    KeyCapture now = keyCapture();
    if (tap) {
        now.tap = tapSource_->reach();
    }
    if (event) {
        now.event = eventSource_->reach();
    }
    {
        std::lock_guard guard(lock_);
        if (now == keyCapture_) {
            return;
        }
        keyCapture_ = now;
    }
    changes_.notify();
}

void KeyboardMonitor::noticeStopped(KeySource& source, bool& installed, const char* name) {
    if (!installed || source.listening()) {
        return;
    }
    source.uninstall();
    installed = false;
    logOf(source).log(tellsWhenItCanListen(source)
                          ? strprintf("Lumenkey: %s source stopped; trying again as soon as it can listen", name)
                          : strprintf("Lumenkey: %s source stopped; trying again every %g s", name, kRearmInterval));
    {
        std::lock_guard guard(lock_);
        if (activeSource_ != nullptr && std::strcmp(activeSource_, name) == 0) {
            activeSource_ = nullptr;
        }
    }
    changes_.notify();
}

FlappingLog& KeyboardMonitor::logOf(const KeySource& source) {
    return &source == tapSource_.get() ? tapLog_ : eventLog_;
}

void KeyboardMonitor::stop() {
    rearmTimer_.reset();
    tapChanges_.reset();
    eventChanges_.reset();
    // Uninstalling waits for a delivery in progress, so nothing is counted after
    // the reset below.
    tapSource_->uninstall();
    eventSource_->uninstall();
    tapInstalled_ = false;
    eventInstalled_ = false;
    {
        std::lock_guard guard(lock_);
        receivingEvents_ = false;
        activeSource_ = nullptr;
        eventCount_ = 0;
    }
    changes_.notify();
}

void KeyboardMonitor::requestPermissions() {
    logger_.log("Lumenkey: reading key presses needs read access to the keyboards' /dev/input/event* nodes, and "
                "nothing can ask for it on Linux: `sudo lumenkey-key-access enable` turns on the udev rule "
                "70-lumenkey-input.rules, which gives the lit keyboard's nodes alone to the user at the seat while "
                "that session is the active one (every program of that user may then read and write them); the "
                "\"input\" group gives every keyboard to every program of the user, always, in every session "
                "(join it and log in again)");
}

KeyboardMonitor::KeyCapture KeyboardMonitor::keyCapture() const {
    std::lock_guard guard(lock_);
    return keyCapture_;
}

bool KeyboardMonitor::hasAccessibilityPermission() const {
    const KeyCapture capture = keyCapture();
    return capture.tap == KeySource::Reach::wholeSession || capture.event == KeySource::Reach::wholeSession;
}

bool KeyboardMonitor::hasInputMonitoringPermission() const { return keyCapture().tap != KeySource::Reach::nothing; }

bool KeyboardMonitor::receivingEvents() const {
    std::lock_guard guard(lock_);
    return receivingEvents_;
}

void KeyboardMonitor::handleKey(int64_t virtualKeyCode, std::u32string_view text, const char* source) {
    bool choseSource = false;
    bool firstToArrive = false;
    int64_t count = 0;
    bool showKeys = false;
    std::shared_ptr<const KeyPressHandler> onKeyPress;
    // At a lock screen or in another session the keys are often a password:
    // such a press only shows that keys arrive. It chooses no source, is not
    // counted or logged, and lights nothing.
    const bool mayShow = !sessionGate_ || sessionGate_->pressesMayShow();
    bool counted = false;
    {
        std::lock_guard guard(lock_);
        // A source other than the active one is dropped; the active one was
        // chosen by a press that has already been seen arriving.
        if (!mayShow || activeSource_ == nullptr || std::strcmp(activeSource_, source) == 0) {
            firstToArrive = !receivingEvents_;
            receivingEvents_ = true;
        }
        if (mayShow && (activeSource_ == nullptr || std::strcmp(activeSource_, source) == 0)) {
            counted = true;
            if (activeSource_ == nullptr) {
                activeSource_ = source;
                choseSource = true;
            }
            count = ++eventCount_;
            showKeys = showKeysInLog_;
            onKeyPress = onKeyPress_;
        }
    }
    if (firstToArrive) {
        changes_.notify();  // once per start: the menu's and the bus's "presses arrive"
    }
    if (!counted) {
        return;
    }
    const std::optional<char32_t> glyph = glyphForText(text);
    const std::optional<MatrixPosition> position = keyPosition(virtualKeyCode);

    if (choseSource) {
        logger_.log(strprintf("Lumenkey: using %s for key events", source));
    }
    if (count <= 5) {
        if (showKeys) {
            const char glyphText[2] = {glyph ? static_cast<char>(*glyph) : '-', '\0'};
            logger_.log(strprintf("Lumenkey: key #%d vk=0x%02X mapped=%d glyph=%s via %s", static_cast<int>(count),
                                  static_cast<unsigned>(virtualKeyCode), position ? 1 : 0, glyphText, source));
        } else {
            logger_.log(strprintf("Lumenkey: key #%d vk=** mapped=%d glyph=* via %s", static_cast<int>(count),
                                  position ? 1 : 0, source));
        }
    }
    if (position && onKeyPress) {
        (*onKeyPress)(position->row, position->column, glyph);
    }
}

} // namespace lumenkey
