#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/ModeTypes.h"
#include "app/settings/WhenAway.h"
#include "lowlevel/KeyboardMonitor.h"

#include <string>

namespace lumenkey {

// The status line at the top of the menu and of the tray's tooltip: "○ Stopped",
// "● Running", or "◐ " and the engine's message while it waits for the keyboard.
std::string statusLineFor(EffectEngine::State state, const std::string& statusMessage);

// What the tray's tooltip says, line by line.
struct TrayStatus {
    EffectEngine::State state = EffectEngine::State::stopped;
    std::string statusMessage;
    BackgroundType background = BackgroundType::off;
    EffectType effect = EffectType::none;
    bool keyPressesArrive = false;
    bool preview = false;  // the preview (--virtual-keyboard), not the user's copy
    // The lighting runs while the user is away and the away choice dims or
    // darkens it: the status line says so.
    bool away = false;
    WhenAway whenAway = WhenAway::keep;
};
std::string trayToolTip(const TrayStatus& status);

// What each permission line of the menu stands for on Linux and which source
// hears what, from the monitor's last look (the lines' tooltips).
std::string accessibilityToolTip(const KeyboardMonitor::KeyCapture& capture);
std::string inputMonitoringToolTip(const KeyboardMonitor::KeyCapture& capture);

} // namespace lumenkey
