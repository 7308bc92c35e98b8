// Takes the screenshots in docs/screenshots from the real widgets on a real X
// display (run it under Xvfb):
//   Xvfb :77 -screen 0 1280x800x24 & DISPLAY=:77 lumenkey_screenshots docs/screenshots
// The engine drives the keyboard emulator with the program's own code; pictures
// are read back from the X server's screen, not rendered off screen.
#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/ui/AppIcon.h"
#include "app/ui/LoginItem.h"
#include "app/ui/PreferencesWindowController.h"
#include "app/ui/QtMainQueue.h"
#include "app/ui/TrayMenu.h"
#include "app/ui/VirtualKeyboardView.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/RazerDevice.h"
#include "lowlevel/USBWatcher.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Sleeper.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace lumenkey;

namespace {

// Blocks the caller but keeps Qt's events going, so windows are mapped and painted and timers fire
// during the wait. A plain sleep here would leave the next picture showing an undrawn window.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Window id 0 stands for the whole screen, so the picture is whatever is visible inside the
// widget's frame rectangle. The widget must therefore be shown, painted and uncovered before the
// call.
bool save(const QWidget& widget, const QString& path) {
    const QRect area = widget.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The platform name is known only once the application object exists, and QApplication has by
    // then removed Qt's own options from argc, so exactly one argument, the folder, must be left.
    if (argc != 2 || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "usage: DISPLAY=:N %s <output folder>   (an X display, e.g. Xvfb)\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    auto keyboard = std::make_shared<emulator::KeyboardEmulator>();
    // Installed before the engine and the device are set up, so that their reports go to the
    // emulator. The keyboard view below is given the same emulator.
    bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(keyboard));

    SystemLogger logger;
    SystemClock clock;
    SystemSleeper sleeper;
    QtMainQueue queue;
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    settings.setBackgroundType(BackgroundType::gradient);
    settings.setStaticGradientBrightness(0.35);
    auto engine = EffectEngine::create(settings, RazerDevice::shared(), queue, clock, sleeper);
    KeyboardMonitor monitor(queue, logger);
    std::unique_ptr<USBWatcher> watcher;
    PreferencesWindowController preferences;
    LoginItem loginItem("/usr/bin/lumenkey");

    TrayMenu::Parts parts;
    parts.engine = engine;
    parts.settings = &settings;
    parts.monitor = &monitor;
    // The watcher is made on the first call, and later calls return the same one. The lambda
    // captures by reference, so the watcher and the queue are declared before the menu and outlive
    // it.
    parts.watcher = [&]() -> USBWatcher& {
        if (!watcher) {
            watcher = std::make_unique<USBWatcher>(queue);
        }
        return *watcher;
    };
    parts.preferences = &preferences;
    parts.loginItem = &loginItem;
    parts.openUrl = [](const QUrl&) {};
    parts.quit = [] {};
    TrayMenu menu(std::move(parts));

    engine->start();
    monitor.start();
    runFor(800);

    bool ok = true;
    // popup returns at once, whereas exec would block here until the menu closed.
    menu.menu()->popup(QPoint(40, 30));
    runFor(500);
    // &= still calls save after an earlier failure, so one failed picture does not stop the rest;
    // it only turns the exit code into 1.
    ok &= save(*menu.menu(), out.filePath(QStringLiteral("menu.png")));
    menu.menu()->hide();

    menu.openPreferences(PreferencesFocus::currentEffect);
    preferences.window()->move(40, 30);
    runFor(500);
    ok &= save(*preferences.window(), out.filePath(QStringLiteral("preferences-effect.png")));
    menu.openPreferences(PreferencesFocus::currentBackground);
    runFor(500);
    ok &= save(*preferences.window(), out.filePath(QStringLiteral("preferences-background.png")));
    // Hidden because the keyboard view opens at the same position, and the screen grab would show
    // any window lying over it.
    preferences.window()->hide();

    VirtualKeyboardView view(keyboard);
    view.setWindowIcon(appIcon());
    view.move(40, 30);
    view.show();
    runFor(600);
    menu.fireTestEffect();
    runFor(200);
    ok &= save(view, out.filePath(QStringLiteral("virtual-keyboard-ripple.png")));

    settings.setEffectType(EffectType::alphaStick);
    settings.setBackgroundType(BackgroundType::breathingColor);
    runFor(1600);  // the test presses' letters have faded by now
    // Given straight to the engine, so the picture does not depend on a key event from the X
    // server.
    engine->keyPressed(3, 7, U'L');
    runFor(350);
    ok &= save(view, out.filePath(QStringLiteral("virtual-keyboard-letter.png")));

    // Key input stops first, then the engine. Its threads are waited for before the backend is
    // taken away, as they may still be using it.
    monitor.stop();
    engine->stop();
    engine->waitForThreads(2.0);
    bridge_use_backend(nullptr);
    return ok ? 0 : 1;
}
