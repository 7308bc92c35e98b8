// The GUI module's entry point: the only symbol the program looks up in it.
#include "app/shell/AppFront.h"
#include "app/shell/ExitGuard.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayFront.h"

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
    QtGuiSession(int& argc, char** argv) : application_(argc, argv) {
        QApplication::setApplicationName(QStringLiteral("lumenkey"));
        QApplication::setApplicationVersion(QStringLiteral(LUMENKEY_VERSION));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    lumenkey::MainLoop& mainLoop() override { return mainQueue_; }

    std::vector<std::string> arguments() const override {
        const QStringList list = QCoreApplication::arguments();
        std::vector<std::string> out;
        for (qsizetype i = 1; i < list.size(); ++i) {
            out.push_back(list[i].toStdString());
        }
        return out;
    }

    std::unique_ptr<lumenkey::AppFront> makeFront(lumenkey::LumenkeyApp& app) override {
        return std::make_unique<lumenkey::TrayFront>(app);
    }

private:
    DisplayLossHook displayLossHook_;
    QApplication application_;
    lumenkey::QtMainQueue mainQueue_;  // after the application: made and gone while it exists
};

std::unique_ptr<lumenkey::GuiSession> start(int& argc, char** argv) {
    return std::make_unique<QtGuiSession>(argc, argv);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const lumenkey::GuiEntry* lumenkey_gui_entry() {
    static const lumenkey::GuiEntry entry{lumenkey::kGuiInterfaceVersion, &start};
    return &entry;
}
