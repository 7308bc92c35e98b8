#pragma once

// Shared pieces of the application's GUI tests: the offscreen QApplication and
// the real engine over the keyboard emulator on Qt's event loop.

#include "app/gui/PreferencesWindowController.h"
#include "app/gui/QtMainQueue.h"
#include "tests/unit/app/EngineRig.h"

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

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

// The application exists before the queue on its event loop.
struct QtQueueFirst {
    QtQueueFirst() { qtApp(); }
    QtMainQueue qtQueue;
};

// The real engine, monitor and RazerDevice over emulated keyboards, on Qt's
// event loop.
struct EngineRig : QtQueueFirst, EngineRigOn {
    explicit EngineRig(Attached attached = Attached::keyboard, std::vector<UsbDeviceId> otherDevices = {})
        : EngineRigOn(qtQueue, [] { QCoreApplication::processEvents(); }, attached, std::move(otherDevices)) {}
};

// Shows the preferences window at every mode of both sections in turn (each
// background, then each effect), calling `check` with the mode's name.
inline void showEveryMode(PreferencesWindowController& controller, EffectSettings& settings,
                          const std::function<void(const std::string&)>& check) {
    for (BackgroundType background : BackgroundType::allCases()) {
        settings.setBackgroundType(background);
        controller.show(settings, PreferencesFocus::currentBackground);
        check(std::string(background.rawValue()));
    }
    for (EffectType effect : EffectType::allCases()) {
        settings.setEffectType(effect);
        controller.show(settings, PreferencesFocus::currentEffect);
        check(std::string(effect.rawValue()));
    }
}

} // namespace lumenkey::apptest
