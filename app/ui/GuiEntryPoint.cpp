// The GUI module's entry point: the only symbol the program looks up in it.
#include "app/ui/AppFront.h"
#include "app/ui/TrayFront.h"

#include <QApplication>

namespace {

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return application;
}

std::unique_ptr<lumenkey::AppFront> makeFront(lumenkey::LumenkeyApp& app) {
    return std::make_unique<lumenkey::TrayFront>(app);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const lumenkey::GuiEntry* lumenkey_gui_entry() {
    static const lumenkey::GuiEntry entry{lumenkey::kGuiInterfaceVersion, &makeApplication, &makeFront};
    return &entry;
}
