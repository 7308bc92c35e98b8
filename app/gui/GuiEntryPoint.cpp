// The GUI module's entry point: the only symbol the program looks up in it.
#include "app/shell/AppFront.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayFront.h"

#include <QApplication>

namespace {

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
