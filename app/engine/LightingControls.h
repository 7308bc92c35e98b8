#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/USBWatcher.h"

#include <functional>
#include <memory>

namespace lumenkey {

class Presence;
class ProfileService;

// The live objects that every control of the lighting works on (the tray menu,
// the tray icon, the session-bus object), handed out together by the
// application, which owns them and outlives every holder.
struct LightingControls {
    std::shared_ptr<EffectEngine> engine;
    EffectSettings* settings = nullptr;
    KeyboardMonitor* monitor = nullptr;
    USBWatcher* watcher = nullptr;
    // The quit item's orderly shutdown (monitor, engine, then the event loop).
    std::function<void()> quit;
    // Whether the user is away (screen locked, idle, screensaver on); null: never.
    Presence* presence = nullptr;
    // The user's saved lighting setups; null without a home folder.
    ProfileService* profiles = nullptr;
};

} // namespace lumenkey
