#include "app/tray/TrayStatusText.h"

namespace lumenkey {

namespace {

std::string sourceLines(const KeyboardMonitor::KeyCapture& capture) {
    std::string tap;
    switch (capture.tap) {
    case KeySource::Reach::wholeSession:
        tap = "The keyboard input devices (/dev/input/event*) can be read: every key typed on the lit "
              "keyboard is heard, in every application.";
        break;
    case KeySource::Reach::part:
        tap = "The keyboard input devices of other keyboards can be read, not the lit keyboard's.";
        break;
    case KeySource::Reach::nothing:
        tap = "The keyboard input devices (/dev/input/event*) cannot be read.";
        break;
    }
    std::string event;
    switch (capture.event) {
    case KeySource::Reach::wholeSession:
        event = "The X display (XInput2) hears keys typed in every application of this X11 session.";
        break;
    case KeySource::Reach::part:
        event = "The X display is Xwayland: it hears keys typed into X11 applications only, not into "
                "Wayland windows.";
        break;
    case KeySource::Reach::nothing:
        event = "No X display with XInput2 can be reached.";
        break;
    }
    return tap + "\n" + event;
}

constexpr const char* kToolTipEnd =
    "\nRun lumenkey --doctor in a terminal: it explains what is missing and how to fix it. "
    "Click to open the help page.";

} // namespace

std::string statusLineFor(EffectEngine::State state, const std::string& statusMessage) {
    switch (state) {
    case EffectEngine::State::stopped: return "\u25CB Stopped";
    case EffectEngine::State::running:
        // Running but not lighting: paused while another session has the seat.
        if (statusMessage == EffectEngine::kYieldedMessage) {
            break;
        }
        return "\u25CF Running";
    case EffectEngine::State::waitingForDevice: break;
    }
    return "\u25D0 " + statusMessage;
}

std::string trayToolTip(const TrayStatus& status) {
    std::string keys;
    if (status.state == EffectEngine::State::stopped) {
        keys = "Key presses: not listened to while stopped";
    } else if (status.keyPressesArrive) {
        keys = "Key presses: arriving";
    } else {
        keys = "Key presses: none seen yet (lumenkey --doctor says why, if typing stays dark)";
    }
    std::string away;
    if (status.away && status.state == EffectEngine::State::running && status.whenAway != WhenAway::keep) {
        away = status.whenAway == WhenAway::dim ? " \u00B7 dimmed while away" : " \u00B7 dark while away";
    }
    // The music cannot be heard: the keys are dark, and the tooltip says why.
    if (status.state == EffectEngine::State::running && status.statusMessage == EffectEngine::kNoSoundServerMessage) {
        away += std::string(" \u00B7 ") + EffectEngine::kNoSoundServerMessage;
    }
    const std::string title =
        status.preview ? "Lumenkey preview (virtual keyboard; your settings are not changed)\n" : "Lumenkey\n";
    return title + statusLineFor(status.state, status.statusMessage) + away + "\nBackground: " +
           std::string(status.background.displayName()) + " \u00B7 Effect: " +
           std::string(status.effect.displayName()) + "\n" + keys;
}

std::string accessibilityToolTip(const KeyboardMonitor::KeyCapture& capture) {
    return "On Linux: whether the key presses of the whole session can be heard, from the lit "
           "keyboard's input devices or from the X display of an X11 session.\n" +
           sourceLines(capture) + kToolTipEnd;
}

std::string inputMonitoringToolTip(const KeyboardMonitor::KeyCapture& capture) {
    return "On Linux: whether key presses have arrived since the lighting started, from the keyboard "
           "input devices or the X display. It turns active with the first key press.\n" +
           sourceLines(capture) + kToolTipEnd;
}

} // namespace lumenkey
