#pragma once

#include "app/bus/BusConnection.h"
#include "app/bus/KeyColorMethods.h"
#include "app/engine/LightingControls.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/PreferencesFocus.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/USBWatcher.h"
#include "platform/Lifetime.h"
#include "platform/QueuedObserver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_vtable;

namespace lumenkey {

// The program's one object on the session bus (io.github.lumenkey.Lumenkey1):
// properties read from the live objects, with PropertiesChanged sent for those
// whose value changed, and methods that take the same paths as the tray menu
// and the preferences window. Runs on the main thread, where the connection
// dispatches.
//
// The engine, the settings, the watcher and the keyboard monitor announce their
// changes (the monitor: presses arriving, a source installed or stopped); the
// two permission properties are asked whenever they are read or the lighting
// is started or stopped.
class LumenkeyBusObject final {
public:
    struct Parts {
        LightingControls controls;
        // Opens the preferences window; empty when there is no display.
        std::function<void(PreferencesFocus)> showPreferences;
        // The emulated keyboard, when one stands in for the USB keyboard: its
        // picture is then readable through io.github.lumenkey.Emulator1.
        std::shared_ptr<emulator::KeyboardEmulator> emulator;
        // The live colours that callers draw, which the engine draws over
        // its frames; times on `clock`, the engine's (null: the system's).
        std::shared_ptr<LiveColors> liveColors = std::make_shared<LiveColors>();
        const Clock* clock = nullptr;
    };

    LumenkeyBusObject(Parts parts, BusConnection& connection);
    ~LumenkeyBusObject();
    LumenkeyBusObject(const LumenkeyBusObject&) = delete;
    LumenkeyBusObject& operator=(const LumenkeyBusObject&) = delete;

    // Serves the object at its path. False when that fails (the path is taken).
    bool exportObject();
    // Members of the interface that another vtable serves on the same path:
    // calls to them are let through like calls to the object's own. The table
    // must outlive the object.
    void serveMembersOf(const sd_bus_vtable* vtable);

    // Every property's value, as Get and GetAll answer them.
    struct Values {
        std::string state;
        std::string statusMessage;
        std::string background;
        std::string effect;
        bool accessibilityGranted = false;
        bool inputMonitoringGranted = false;
        bool receivingKeyPresses = false;
        std::vector<RazerDeviceEntry> devices;
        bool hasDisplay = false;
        bool away = false;
    };

private:
    struct Handlers;
    // The values that need no probing: all but the two permissions.
    void readCheap(Values& values) const;
    // Sends PropertiesChanged for the properties whose value differs from what
    // was last sent or answered; the permissions only with `withPermissions`.
    void publishChanges(const Values& current, bool withPermissions);
    void publishAll();
    // What an announced change can have moved: all but the permissions.
    void publishAnnounced();

    Parts parts_;
    BusConnection& connection_;
    SystemClock systemClock_;
    KeyColorMethods keyColors_;
    Values shown_;  // what was last sent or answered; the getters read it
    linux_platform::SdBusSlot objectSlot_;
    linux_platform::SdBusSlot emulatorSlot_;
    linux_platform::SdBusSlot readFilter_;
    QueuedObserver changes_;  // published on the main thread, once for a burst
    std::vector<const sd_bus_vtable*> moreMembers_;
    Lifetime life_;  // for work posted to the main queue
};

} // namespace lumenkey
