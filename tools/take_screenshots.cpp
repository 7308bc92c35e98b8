// Takes the screenshots in docs/screenshots from the real widgets on a real X
// display (run it under Xvfb):
//   Xvfb :77 -screen 0 1280x800x24 & DISPLAY=:77 lumenkey_screenshots docs/screenshots
// The engine drives the keyboard emulator with the program's own code; pictures
// are read back from the X server's screen, not rendered off screen.
#include "app/bus/BusConnection.h"
#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/engine/PaintedKeys.h"
#include "app/gui/AppIcon.h"
#include "app/gui/DbusMenuPopup.h"
#include "app/gui/KeyColorsWindow.h"
#include "app/engine/LightingActions.h"
#include "app/settings/LoginItem.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/SdBusQtPump.h"
#include "app/shell/TerminalKeyboardView.h"
#include "app/shell/WindowsWire.h"
#include "app/tray/DbusMenuServer.h"
#include "app/gui/VirtualKeyboardView.h"
#include "app/tray/TrayMenuModel.h"
#include "app/tray/TrayStatusText.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/RazerDevice.h"
#include "lowlevel/USBWatcher.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Sleeper.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/socket.h>

using namespace lumenkey;

namespace {

// Spins a nested event loop until the single-shot timer ends it, so painting, timers and queued
// calls go on during the wait. A plain sleep would block this thread and leave the windows
// undrawn.
void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads the screen itself at the window's position, so the widget must already be shown, painted
// and uncovered; whatever lies on top of it ends up in the picture. A failure is printed and
// returned, not thrown.
bool save(const QWidget& widget, const QString& path) {
    const QRect area = widget.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// A strip of panel in a light or a dark desktop theme with the tray icon of each
// engine state at panel size and the tooltip it shows below it. No tray host
// runs on the screenshot display, so the panel is a window of its own.
QWidget* trayStrip(bool dark) {
    auto* strip = new QWidget(nullptr, Qt::FramelessWindowHint);
    const QColor panel = dark ? QColor(0x31, 0x36, 0x3b) : QColor(0xef, 0xf0, 0xf1);
    const QColor ink = dark ? QColor(0xfc, 0xfc, 0xfc) : QColor(0x23, 0x26, 0x29);
    const QColor tipBack = dark ? QColor(0x23, 0x26, 0x29) : QColor(0xff, 0xff, 0xff);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, panel);
    palette.setColor(QPalette::WindowText, ink);
    strip->setPalette(palette);
    strip->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 8, 12, 12);
    row->setSpacing(14);
    struct Shown {
        EffectEngine::State state;
        const char* message;
        bool keys;
    };
    const Shown states[] = {{EffectEngine::State::running, "Running", true},
                            {EffectEngine::State::waitingForDevice, "Keyboard not found. Searching...", false},
                            {EffectEngine::State::stopped, "Idle", false}};
    for (const Shown& shown : states) {
        auto* column = new QVBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(trayStateIcon(shown.state).pixmap(22, 22));
        column->addWidget(icon, 0, Qt::AlignLeft);
        TrayStatus status;
        status.state = shown.state;
        status.statusMessage = shown.message;
        status.background = BackgroundType::gradient;
        status.effect = EffectType::ripple;
        status.keyPressesArrive = shown.keys;
        auto* tip = new QLabel(QString::fromStdString(trayToolTip(status)));
        tip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; padding: 5px; }")
                               .arg(tipBack.name(), ink.name(), dark ? QStringLiteral("#4d5257") : QStringLiteral("#bcbebf")));
        tip->setMaximumWidth(260);
        tip->setWordWrap(true);
        column->addWidget(tip, 0, Qt::AlignTop);
        column->addStretch(1);
        row->addLayout(column);
    }
    return strip;
}

// The terminal view's text drawn as a terminal would: its 24-bit colour escapes
// and two character cells per key, in a monospaced font on black.
QWidget* terminalPicture(const std::string& ansi) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    const QString text = QString::fromStdString(ansi);
    // Empty lines are dropped, so a trailing newline adds no blank row to the picture's height.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Group 1 captures the numbers between the bracket and the final m, for example 38;2;255;0;0.
    const QRegularExpression escape(QStringLiteral("\x1b\\[([0-9;]*)m"));
    // Leaves room for 44 characters and a 12 pixel margin on each side. With a 10 pixel M, 20
    // pixel lines and 7 lines, that is 464 by 164; longer lines are cut off at the edge.
    QPixmap picture(metrics.horizontalAdvance(QLatin1Char('M')) * 44 + 24,
                    metrics.height() * static_cast<int>(lines.size()) + 24);
    picture.fill(QColor(12, 12, 12));
    QPainter painter(&picture);
    painter.setFont(font);
    // drawText takes the baseline, not the top, so the ascent is added to keep the first line
    // below the margin.
    int y = 12 + metrics.ascent();
    for (const QString& line : lines) {
        int x = 12;
        QColor colour(204, 204, 204);
        qsizetype at = 0;
        for (auto match = escape.globalMatch(line); match.hasNext();) {
            const auto m = match.next();
            // Text before an escape is drawn in the colour set by the previous one, and only then
            // does the colour change. With 10 pixel characters, AB followed by an escape for red
            // and CD gives a grey AB at x 12 and a red CD at x 32.
            const QString plain = line.mid(at, m.capturedStart() - at);
            painter.setPen(colour);
            painter.drawText(x, y, plain);
            x += metrics.horizontalAdvance(plain);
            const QStringList codes = m.captured(1).split(QLatin1Char(';'));
            // Five codes starting with 38 carry red, green and blue in the last three. Anything
            // else, such as a reset, returns to the default grey.
            colour = codes.size() == 5 && codes[0] == QStringLiteral("38")
                         ? QColor(codes[2].toInt(), codes[3].toInt(), codes[4].toInt())
                         : QColor(204, 204, 204);
            at = m.capturedEnd();
        }
        // Draws what follows the last escape, or the whole line if it has none.
        painter.setPen(colour);
        painter.drawText(x, y, line.mid(at));
        y += metrics.height();
    }
    // Painting has to finish before the label takes its copy of the pixmap.
    painter.end();
    auto* label = new QLabel(nullptr, Qt::FramelessWindowHint);
    label->setPixmap(picture);
    return label;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "usage: DISPLAY=:N %s <output folder>   (an X display, e.g. Xvfb)\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    auto keyboard = std::make_shared<emulator::KeyboardEmulator>();
    bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(keyboard));

    SystemLogger logger;
    SystemClock clock;
    SystemSleeper sleeper;
    QtMainQueue queue;
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    settings.setBackgroundType(BackgroundType::gradient);
    settings.setStaticGradientBrightness(0.35);
    KeyboardMonitor monitor(queue, logger);
    USBWatcher watcher(queue);
    auto engine = EffectEngine::create(settings, RazerDevice::shared(), queue, clock, sleeper);
    PreferencesWindowController preferences({}, engine);
    LoginItem loginItem("/usr/bin/lumenkey");

    TrayMenuModel::Parts parts;
    parts.controls = {engine, &settings, &monitor, &watcher, [] {}};
    parts.loginItem = &loginItem;
    parts.openPreferences = [&](PreferencesFocus focus) { preferences.show(settings, focus); };
    TrayMenuModel model(std::move(parts), queue);
    // The menu as the windows' helper draws it for an XEmbed tray: read from
    // the menu the program serves it over a connection of their own.
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        std::fprintf(stderr, "cannot make the menu's connection: %s\n", std::strerror(errno));
        return 1;
    }
    std::string problem;
    linux_platform::SdBus served = windows_wire::serveConnection(UniqueFd(ends[0]), problem);
    linux_platform::SdBus joined = windows_wire::joinConnection(ends[1], problem);
    if (!served || !joined) {
        std::fprintf(stderr, "cannot make the menu's connection: %s\n", problem.c_str());
        return 1;
    }
    const std::unique_ptr<BusConnection> programEnd = BusConnection::adopt(std::move(served), queue, logger);
    DbusMenuServer menuServer(model, *programEnd);
    if (!menuServer.exportObject()) {
        std::fprintf(stderr, "cannot serve the menu\n");
        return 1;
    }
    SdBusQtPump windowsEnd(joined.get());
    DbusMenuPopup menu(windowsEnd, std::string(), DbusMenuServer::kObjectPath, logger);

    engine->start();
    monitor.start();
    runFor(800);

    bool ok = true;
    for (const bool dark : {false, true}) {
        std::unique_ptr<QWidget> strip(trayStrip(dark));
        strip->move(40, 30);
        strip->show();
        runFor(400);
        ok &= save(*strip, out.filePath(dark ? QStringLiteral("tray-dark.png") : QStringLiteral("tray-light.png")));
    }

    menu.popUp(40, 30);
    runFor(500);
    ok &= save(*menu.menu(), out.filePath(QStringLiteral("menu.png")));
    menu.menu()->hide();

    // WASD red over light blue letters, purple digits, green F keys.
    (void)paintKeys(settings, {{"letters", "#4fc3f7"},
                               {"digits", "#9c27b0"},
                               {"fkeys", "#00e676"},
                               {"W", "#ff1744"},
                               {"A", "#ff1744"},
                               {"S", "#ff1744"},
                               {"D", "#ff1744"}});
    {
        KeyColorsWindow keyColors(settings, engine);
        keyColors.move(40, 30);
        keyColors.resize(keyColors.sizeHint());
        keyColors.show();
        runFor(700);
        ok &= save(keyColors, out.filePath(QStringLiteral("key-colors.png")));
    }
    clearPaintedKeys(settings);

    preferences.show(settings, PreferencesFocus::currentEffect);
    preferences.window()->move(40, 30);
    runFor(500);
    ok &= save(*preferences.window(), out.filePath(QStringLiteral("preferences-effect.png")));
    preferences.show(settings, PreferencesFocus::currentBackground);
    runFor(500);
    ok &= save(*preferences.window(), out.filePath(QStringLiteral("preferences-background.png")));
    settings.setBackgroundType(BackgroundType::breathingColor);
    runFor(700);
    ok &= save(*preferences.window(), out.filePath(QStringLiteral("preferences-breathing-color.png")));
    settings.setBackgroundType(BackgroundType::gradient);
    preferences.window()->hide();

    VirtualKeyboardView view(keyboard);
    view.setWindowIcon(appIcon());
    view.move(40, 30);
    view.show();
    runFor(600);
    fireTestEffect(*engine);
    runFor(200);
    ok &= save(view, out.filePath(QStringLiteral("virtual-keyboard-ripple.png")));

    settings.setEffectType(EffectType::alphaStick);
    settings.setBackgroundType(BackgroundType::breathingColor);
    runFor(1600);  // the test presses' letters have faded by now
    engine->keyPressed(3, 7, U'L');
    runFor(350);
    ok &= save(view, out.filePath(QStringLiteral("virtual-keyboard-letter.png")));

    // Background off: the terminal shows its unlit keys as outlines around the letter.
    settings.setBackgroundType(BackgroundType::off);
    engine->keyPressed(3, 9, U'K');
    runFor(300);
    std::unique_ptr<QWidget> terminal(terminalPicture(TerminalKeyboardView::render(keyboard->snapshot().leds)));
    terminal->move(40, 30);
    terminal->show();
    runFor(400);
    ok &= save(*terminal, out.filePath(QStringLiteral("terminal-keyboard.png")));

    monitor.stop();
    engine->stop();
    engine->waitForThreads(2.0);
    bridge_use_backend(nullptr);
    return ok ? 0 : 1;
}
