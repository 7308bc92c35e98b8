#pragma once

#include "platform/QueuedObserver.h"
#include "platform/linux/SdBusHandles.h"

#include <functional>
#include <memory>

namespace lumenkey {

class BusConnection;
class DefaultsStore;
class EffectEngine;
class EffectSettings;
class ProfileService;
namespace emulator {
class KeyboardEmulator;
}

// What the program serves its windows' helper on their private connection
// (windows_wire::kProgramPath): the settings as one JSON object, written back
// key by key and announced whole when they change; the frame last sent to the
// keyboard and the engine's state, asked for while a window shows them; the
// profiles, announced when they change, and saving one; the preview keyboard's
// snapshot; and the ways out a window offers (Ctrl+Q, closing the preview's
// keyboard). Values written are checked against the table of settings: a key
// it lacks, or a value of another type, is left out. Main thread only.
class WindowsService {
public:
    struct Parts {
        DefaultsStore* store = nullptr;
        EffectSettings* settings = nullptr;
        std::shared_ptr<EffectEngine> engine;
        ProfileService* profiles = nullptr;  // null: none to list or save
        std::shared_ptr<emulator::KeyboardEmulator> keyboard;  // the preview's, else null
        std::function<void()> quit;
        std::function<void()> keyboardWindowClosed;
    };

    // `connection` outlives the service.
    WindowsService(Parts parts, BusConnection& connection);
    ~WindowsService();
    WindowsService(const WindowsService&) = delete;
    WindowsService& operator=(const WindowsService&) = delete;

    bool exportObject();

private:
    struct Handlers;
    void announceSettings();
    void announceProfiles();

    Parts parts_;
    BusConnection& connection_;
    linux_platform::SdBusSlot object_;
    QueuedObserver settingsChanged_;
    QueuedObserver profilesChanged_;
};

} // namespace lumenkey
