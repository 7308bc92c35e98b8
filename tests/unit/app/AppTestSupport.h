#pragma once

// Shared pieces of the application's GUI tests: the offscreen QApplication and
// the real engine over the keyboard emulator, with key sources at the platform seam.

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
#include "tests/support/FakeKeySource.h"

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
    std::shared_ptr<testing::FakeKeySource::Control> tap = std::make_shared<testing::FakeKeySource::Control>();
    std::shared_ptr<testing::FakeKeySource::Control> events = std::make_shared<testing::FakeKeySource::Control>();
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
        // Neither source may listen until a test grants it.
        tap->permission = false;
        events->permission = false;
        monitor = std::make_unique<KeyboardMonitor>(queue, logger, std::make_unique<testing::FakeKeySource>(tap),
                                                    std::make_unique<testing::FakeKeySource>(events));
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
