// A stand-in for the desktop's notification service on a test's bus: owns
// org.freedesktop.Notifications and prints each notification it is sent as
// "notify: <summary> | <body>" on standard output. Prints "ready" first.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class Notifications final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) {
            return false;
        }
        std::printf("notify: %s | %s\n", qPrintable(message.arguments()[3].toString()),
                    qPrintable(message.arguments()[4].toString()));
        std::fflush(stdout);
        connection.send(message.createReply(QVariant::fromValue(1u)));
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications;
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
