#pragma once

// Shared pieces of the application's GUI tests: the offscreen QApplication and
// the real engine over the keyboard emulator on Qt's event loop.

#include "app/gui/QtMainQueue.h"
#include "tests/unit/app/EngineRig.h"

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

} // namespace lumenkey::apptest
