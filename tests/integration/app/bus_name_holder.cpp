// A stand-in for a copy that holds the program's bus name and ignores every
// request to quit (and SIGTERM): only SIGKILL ends it.
// Prints "ready" once it owns the name.
#include "app/bus/BusNames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    std::signal(SIGTERM, SIG_IGN);
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerService(QString::fromLatin1(lumenkey::bus::kServiceName))) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
