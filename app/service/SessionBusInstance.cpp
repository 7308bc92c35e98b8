#include "app/service/SessionBusInstance.h"

#include "app/service/BusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

namespace lumenkey {

namespace {

QString serviceName() { return QString::fromLatin1(bus::kServiceName); }

// The copy that owns the name, known by its unique connection name and held by
// pidfd (when the bus daemon gave its pid).
class BusOwner final : public OtherInstance {
public:
    BusOwner(QDBusConnection connection, QString uniqueName, HeldProcess process, bool mayForce)
        : connection_(std::move(connection)), uniqueName_(std::move(uniqueName)), process_(std::move(process)),
          mayForce_(mayForce) {}

    pid_t pid() const override { return process_.pid(); }

    void askToQuit() override {
        QDBusMessage quit = QDBusMessage::createMethodCall(uniqueName_, QString::fromLatin1(bus::kObjectPath),
                                                           QString::fromLatin1(bus::kInterface), QStringLiteral("Quit"));
        quit.setAutoStartService(false);
        // The answer does not matter: the name going away does.
        connection_.call(quit, QDBus::NoBlock);
    }

    bool gone() const override {
        if (process_.valid() && process_.terminated()) {
            return true;
        }
        const QDBusReply<QString> owner = connection_.interface()->serviceOwner(serviceName());
        return !owner.isValid() || owner.value() != uniqueName_;
    }

    void force() override {
        if (mayForce_) {
            process_.signal(SIGKILL);
        }
    }

private:
    QDBusConnection connection_;
    QString uniqueName_;
    HeldProcess process_;
    bool mayForce_;
};

} // namespace

SessionBusInstance::SessionBusInstance(QDBusConnection connection, const Clock& clock, Sleeper& sleeper, Logger& logger)
    : connection_(std::move(connection)), clock_(clock), sleeper_(sleeper), logger_(logger) {}

bool SessionBusInstance::ownsName() const {
    const QDBusReply<QString> owner = connection_.interface()->serviceOwner(serviceName());
    return owner.isValid() && owner.value() == connection_.baseService();
}

std::vector<pid_t> SessionBusInstance::claimName(const std::function<void(double)>& runLoopFor) {
    QDBusConnectionInterface* daemon = connection_.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(serviceName(), QDBusConnectionInterface::QueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        logger_.log("Lumenkey: cannot ask the session bus for " + std::string(bus::kServiceName) + ": " +
                    reply.error().message().toStdString());
        return {};
    }
    if (reply.value() != QDBusConnectionInterface::ServiceQueued) {
        return {};  // ours: no other copy runs
    }

    std::vector<std::unique_ptr<OtherInstance>> others;
    const QDBusReply<QString> owner = daemon->serviceOwner(serviceName());
    if (owner.isValid() && owner.value() != connection_.baseService()) {
        const QDBusReply<uint> pid = daemon->servicePid(owner.value());
        const QDBusReply<uint> uid = daemon->serviceUid(owner.value());
        HeldProcess process = HeldProcess::open(pid.isValid() ? static_cast<pid_t>(pid.value()) : -1);
        // Only our own processes are ever signalled. The pidfd was opened
        // before the owner is asked again, so the pid the daemon named cannot be
        // reused for another process while we look.
        const bool ours = process.valid() && uid.isValid() && uid.value() == getuid() &&
                          daemon->servicePid(owner.value()).value() == pid.value();
        others.push_back(std::make_unique<BusOwner>(connection_, owner.value(), std::move(process), ours));
    }
    return takeOverFrom(others, clock_, sleeper_, logger_, runLoopFor);
}

} // namespace lumenkey
