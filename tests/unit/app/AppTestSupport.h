#pragma once

// Shared pieces of the application's GUI tests: the offscreen QApplication, a
// key source at the platform seam, and the real engine over the keyboard emulator.

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/gui/QtMainQueue.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/RazerDevice.h"
#include "platform/Log.h"
#include "tests/support/ManualClock.h"
#include "tests/support/CapturingLogger.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace lumenkey::apptest {

// One QApplication for the whole test program, on the offscreen platform.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "lumenkey-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Stands where evdev or X11 would: the test says whether access is granted and
// types keys through the handler the monitor installed.
class FakeKeySource final : public KeySource {
public:
    struct State {
        bool permission = false;
        Reach reach = Reach::wholeSession;  // what it hears when permitted
        int asks = 0;                       // hasPermission and reach calls
        bool installed = false;
        int installs = 0;
        int uninstalls = 0;
        KeyDownHandler handler;
    };
    explicit FakeKeySource(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool hasPermission() override {
        ++state_->asks;
        return state_->permission;
    }
    Reach reach() override { return hasPermission() ? state_->reach : Reach::nothing; }
    bool install(KeyDownHandler onKeyDown) override {
        ++state_->installs;
        if (!state_->permission) {
            return false;
        }
        state_->handler = std::move(onKeyDown);
        state_->installed = true;
        return true;
    }
    void uninstall() override {
        ++state_->uninstalls;
        state_->installed = false;
        state_->handler = nullptr;
    }
    bool listening() override { return state_->installed; }

private:
    std::shared_ptr<State> state_;
};

// The real engine, monitor and RazerDevice over emulated keyboards; time and
// sleeps are manual, so the render thread makes one frame and then waits.
struct EngineRig {
    std::shared_ptr<emulator::KeyboardEmulator> keyboard = std::make_shared<emulator::KeyboardEmulator>();
    std::shared_ptr<emulator::EmulatorBackend> backend;
    MemoryDefaultsStore store;
    EffectSettings settings{store};
    QtMainQueue queue;
    testing::ManualClock clock;
    testing::ManualSleeper sleeper{clock};
    CapturingLogger logger;
    std::shared_ptr<FakeKeySource::State> tap = std::make_shared<FakeKeySource::State>();
    std::shared_ptr<FakeKeySource::State> events = std::make_shared<FakeKeySource::State>();
    std::shared_ptr<EffectEngine> engine;
    std::unique_ptr<KeyboardMonitor> monitor;

    enum class Attached { keyboard, nothing };

    explicit EngineRig(Attached attached = Attached::keyboard, std::vector<UsbDeviceId> otherDevices = {}) {
        qtApp();
        std::vector<std::shared_ptr<emulator::KeyboardEmulator>> keyboards;
        if (attached == Attached::keyboard) {
            keyboards.push_back(keyboard);
        }
        backend = std::make_shared<emulator::EmulatorBackend>(keyboards);
        backend->setOtherDevices(std::move(otherDevices));
        bridge_use_backend(backend);
        engine = EffectEngine::create(settings, RazerDevice::shared(), queue, clock, sleeper);
        monitor = std::make_unique<KeyboardMonitor>(queue, logger, std::make_unique<FakeKeySource>(tap),
                                                    std::make_unique<FakeKeySource>(events));
    }

    ~EngineRig() {
        monitor->stop();
        engine->stop();
        sleeper.releaseAll();
        engine->waitForThreads(10.0);
        QCoreApplication::processEvents();
        bridge_use_backend(nullptr);
    }
};

} // namespace lumenkey::apptest
