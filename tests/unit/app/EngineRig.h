#pragma once

// The real engine and keyboard monitor over the keyboard emulator, with key
// sources at the platform seam, on a main queue the test chooses. Needs no Qt.

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/RazerDevice.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/FakeKeySource.h"
#include "tests/support/ManualClock.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumenkey::apptest {

// Time and sleeps are manual, so the render thread makes one frame and then
// waits. `settle` runs what the queue still holds once the engine's threads
// have ended.
struct EngineRigOn {
    enum class Attached { keyboard, nothing };

    EngineRigOn(MainQueue& mainQueue, std::function<void()> settle, Attached attached,
                std::vector<UsbDeviceId> otherDevices)
        : queue(mainQueue), settle_(std::move(settle)) {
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
        monitor =
            std::make_unique<KeyboardMonitor>(queue, logger, queueClock, std::make_unique<testing::FakeKeySource>(tap),
                                              std::make_unique<testing::FakeKeySource>(events));
    }

    ~EngineRigOn() {
        monitor->stop();
        engine->stop();
        sleeper.releaseAll();
        engine->waitForThreads(10.0);
        settle_();
        bridge_use_backend(nullptr);
    }
    EngineRigOn(const EngineRigOn&) = delete;
    EngineRigOn& operator=(const EngineRigOn&) = delete;

    std::shared_ptr<emulator::KeyboardEmulator> keyboard = std::make_shared<emulator::KeyboardEmulator>();
    std::shared_ptr<emulator::EmulatorBackend> backend;
    MemoryDefaultsStore store;
    EffectSettings settings{store};
    MainQueue& queue;
    SystemClock queueClock;  // what the queue's delays run on
    testing::ManualClock clock;
    testing::ManualSleeper sleeper{clock};
    CapturingLogger logger;
    std::shared_ptr<testing::FakeKeySource::Control> tap = std::make_shared<testing::FakeKeySource::Control>();
    std::shared_ptr<testing::FakeKeySource::Control> events = std::make_shared<testing::FakeKeySource::Control>();
    std::shared_ptr<EffectEngine> engine;
    std::unique_ptr<KeyboardMonitor> monitor;

private:
    std::function<void()> settle_;
};

// The loop comes first: it outlives the rig that posts to it.
struct PollLoopFirst {
    SystemClock loopClock;
    PollEventLoop loop{loopClock};
};

// The rig on a poll loop of its own, which the test turns (no Qt).
struct PollEngineRig : PollLoopFirst, EngineRigOn {
    explicit PollEngineRig(Attached attached = Attached::keyboard, std::vector<UsbDeviceId> otherDevices = {})
        : EngineRigOn(loop, [this] { loop.runOnce(0); }, attached, std::move(otherDevices)) {}
};

} // namespace lumenkey::apptest
