// The GUI module's entry point: the only symbol the program looks up in it.
#include "app/gui/AppIcon.h"
#include "app/gui/QtGuiWindows.h"
#include "app/gui/QtHostedLoop.h"
#include "app/shell/AppFront.h"
#include "app/shell/ExitGuard.h"
#include "app/profiles/ProfileService.h"
#include "app/shell/LumenkeyApp.h"
#include "platform/PollEventLoop.h"

#include <QApplication>
#include <QtGlobal>

namespace {

// Qt's display plugins end the process when their connection breaks: the X11
// one with exit(1), the Wayland one with _exit(1), which runs no exit handler.
// Each says so in a last warning first; that warning is where the keyboard is
// handed back (and the program ends in order, with status 0).
bool displayConnectionLost(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")) ||
           message.startsWith(QLatin1String("The X11 connection broke")));
}

// The handler Qt had before ours: every message still goes there.
QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QtMessageHandler previous = previousHandler()) {
        previous(type, context, message);
    }
    if (displayConnectionLost(type, message)) {
        lumenkey::ExitGuard::quitNow("the display connection is gone");
    }
}

// Installed before the application connects to the display.
struct DisplayLossHook {
    DisplayLossHook() { previousHandler() = qInstallMessageHandler(&onQtMessage); }
};

class QtGuiSession final : public lumenkey::GuiSession {
public:
    QtGuiSession(int& argc, char** argv, lumenkey::PollEventLoop& loop) : application_(argc, argv) {
        QApplication::setApplicationName(QStringLiteral("lumenkey"));
        QApplication::setApplicationVersion(QStringLiteral(LUMENKEY_VERSION));
        QApplication::setQuitOnLastWindowClosed(false);
        // Every window carries the program's icon (the title bar, the task
        // bar), and on Wayland the compositor finds it by the desktop entry.
        QApplication::setWindowIcon(lumenkey::appIcon());
        QGuiApplication::setDesktopFileName(QStringLiteral("lumenkey"));
        // From the loop's next turn on Qt's event loop waits in its place.
        loop.hostIn([&loop] { lumenkey::QtHostedLoop::host(loop); });
    }

    std::vector<std::string> arguments() const override {
        const QStringList list = QCoreApplication::arguments();
        std::vector<std::string> out;
        for (qsizetype i = 1; i < list.size(); ++i) {
            out.push_back(list[i].toStdString());
        }
        return out;
    }

    std::unique_ptr<lumenkey::GuiWindows> makeWindows(lumenkey::LumenkeyApp& app,
                                                      std::function<void()> keyboardWindowClosed) override {
        lumenkey::QtGuiWindows::Parts parts;
        parts.quit = [&app] { app.quit(); };
        parts.engine = app.engine();
        parts.settings = &app.settings();
        parts.profiles = app.controls().profiles;
        parts.keyboard = app.keyboardEmulator();
        parts.keyboardWindowClosed = std::move(keyboardWindowClosed);
        return std::make_unique<lumenkey::QtGuiWindows>(std::move(parts));
    }

private:
    DisplayLossHook displayLossHook_;
    QApplication application_;
};

std::unique_ptr<lumenkey::GuiSession> start(int& argc, char** argv, lumenkey::PollEventLoop& loop) {
    return std::make_unique<QtGuiSession>(argc, argv, loop);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const lumenkey::GuiEntry* lumenkey_gui_entry() {
    static const lumenkey::GuiEntry entry{lumenkey::kGuiInterfaceVersion, &start};
    return &entry;
}
