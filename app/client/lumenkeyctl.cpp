// lumenkeyctl: the command-line client of the running Lumenkey, over the
// session bus. Results go to standard output; messages to standard error.
// Exit status: 0 done, 1 failed (also: nothing runs, no bus), 2 bad usage.
#include "app/client/CtlCommandLine.h"
#include "app/bus/BusNames.h"
#include "app/bus/SessionBusAddress.h"
#include "app/client/BusAnswerDeadline.h"
#include "app/client/BusTypes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <string>

namespace {

using lumenkey::ctl::CtlCommand;

// Upper bound for one blocking method call. When it runs out, Qt hands back an error message
// instead of a reply, so callOn reports it like a refusal by the program.
constexpr int kCallTimeoutMs = 10000;
// A session bus that takes the connection but does not answer is given up on
// after this long (libdbus alone would wait 25 s at each step).
constexpr std::chrono::seconds kBusAnswerSeconds{5};
// `quit` returns once the program has ended (its keyboard handed back).
constexpr int kQuitWaitMs = 10000;

// Prefixes the program's name and ends the line itself, so callers pass bare text without a
// newline.
void fail(const QString& message) { std::fprintf(stderr, "lumenkeyctl: %s\n", qPrintable(message)); }

// Turns a property or setting value into printable text. A value still wrapped in a QDBusVariant
// is unwrapped one level first; otherwise the type tests below would see the wrapper and not the
// double or bool inside it.
QString text(const QVariant& value) {
    const QVariant inner = value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    if (inner.metaType().id() == QMetaType::Double) {
        // 15 significant digits hide binary rounding: a stored 0.1 prints as 0.1, where 17 digits
        // would give 0.10000000000000001.
        return QString::number(inner.toDouble(), 'g', 15);
    }
    if (inner.metaType().id() == QMetaType::Bool) {
        return inner.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    }
    return inner.toString();
}

// Whether `reply` carries arguments of the D-Bus signature `expected`; says so
// when not. Lumenkey answers so; anything else on the bus under its name may not.
bool replyIs(const QDBusMessage& reply, const char* expected, const char* what) {
    // Compares the signature of the whole argument list, so a match also proves that there is
    // exactly one argument of that type. Callers rely on this when they take arguments().value(0)
    // and cast it without a further look.
    if (reply.signature() == QLatin1String(expected)) {
        return true;
    }
    fail(QStringLiteral("unexpected answer to %1: type '%2', expected '%3'")
             .arg(QLatin1String(what), reply.signature(), QLatin1String(expected)));
    return false;
}

// The D-Bus signature of a value inside a variant: that of a container still
// to be read, else that of the plain value Qt made of it.
QString signatureOf(const QVariant& value) {
    // Qt leaves containers it has no ready type for, such as a(qs), as an unread QDBusArgument,
    // while plain values and string lists are already converted. Asking for currentSignature()
    // reads nothing from the argument, so the caller can still cast it afterwards.
    if (value.canConvert<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature();
    }
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

// Blocking access to the one Lumenkey object on a session bus. main checks that the connection
// stands before it makes a Client, and the lookups below depend on that because they go through
// bus_.interface(). Failed calls print their own message, so callers only turn an empty result
// into exit status 1.
class Client {
public:
    explicit Client(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Asks the bus anew at each call and keeps no answer, which is what lets waitUntilGone poll
    // it. The preview owns a different name and so does not count as running.
    bool running() const { return owned(lumenkey::bus::kServiceName); }

    // Says that nothing takes commands: no Lumenkey, or only a preview.
    void failNotRunning() const {
        if (owned(lumenkey::bus::kPreviewServiceName)) {
            fail(QStringLiteral("only the Lumenkey preview (lumenkey --virtual-keyboard) is running, and it takes no "
                                "commands; start Lumenkey itself to control it"));
        } else {
            fail(QStringLiteral("Lumenkey is not running"));
        }
    }

    // Calls a method of the interface; on a D-Bus error says it and returns nullopt.
    std::optional<QDBusMessage> callOn(const QString& interface, const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(lumenkey::bus::kServiceName),
                                                              QString::fromLatin1(lumenkey::bus::kObjectPath), interface,
                                                              method);
        message.setArguments(arguments);
        // Never start anything: with no running program the answer is "not running".
        message.setAutoStartService(false);
        // Errors sent by the program, errors from the bus and a timeout come back the same way, as
        // an ErrorMessage, so the one test below covers them.
        const QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // main has already seen the name owned, but the program may end between that question
            // and this call. The bus then answers with one of these two errors, and the user gets
            // the same words as if it had never run.
            if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                failNotRunning();
            } else {
                fail(reply.errorMessage());
            }
            return std::nullopt;
        }
        return reply;
    }

    // Shorthand for methods of Lumenkey's own interface. status() needs callOn instead, because
    // GetAll belongs to the standard Properties interface.
    std::optional<QDBusMessage> call(const char* method, const QVariantList& arguments = {}) {
        return callOn(QString::fromLatin1(lumenkey::bus::kInterface), QString::fromLatin1(method), arguments);
    }

    // Polls the bus about every 20 ms until the service name has no owner, and returns false once
    // more than kQuitWaitMs has passed. The name is looked up before the clock, so a program that
    // is already gone gives true without any sleep.
    bool waitUntilGone() const {
        QElapsedTimer waited;
        waited.start();
        while (running()) {
            if (waited.elapsed() > kQuitWaitMs) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

private:
    bool owned(const char* name) const {
        // Both a free name and a query that fails give false; callers cannot tell the two apart.
        const QDBusReply<bool> reply = bus_.interface()->isServiceRegistered(QString::fromLatin1(name));
        return reply.isValid() && reply.value();
    }

    QDBusConnection bus_;
};

int status(Client& client) {
    // Fetches the properties in one round trip, so the printed lines come from a single answer and
    // not from separate reads with changes in between.
    const auto reply = client.callOn(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                                   {QString::fromLatin1(lumenkey::bus::kInterface)});
    if (!reply || !replyIs(*reply, "a{sv}", "GetAll")) {
        return 1;
    }
    const QVariantMap all = qdbus_cast<QVariantMap>(reply->arguments().value(0));
    const QVariant deviceValue = all.value(QStringLiteral("Devices"));
    // The a{sv} check above says nothing about what each variant holds, so the list type is
    // checked by itself before the cast. A missing Devices property fails here too.
    if (signatureOf(deviceValue) != QLatin1String("a(qs)")) {
        fail(QStringLiteral("unexpected Devices property: type '%1', expected 'a(qs)'").arg(signatureOf(deviceValue)));
        return 1;
    }
    // Built before the first printf: with the checks above done, a failed status leaves standard
    // output empty and does not stop halfway.
    QStringList devices;
    for (const lumenkey::bus::DeviceEntry& device : qdbus_cast<lumenkey::bus::DeviceList>(deviceValue)) {
        // The product id is padded to four hexadecimal digits in lower case: 605 is 0x25d and
        // prints as 1532:025d.
        devices << QStringLiteral("%1 (1532:%2)").arg(device.name).arg(device.productId, 4, 16, QLatin1Char('0'));
    }
    std::printf("state: %s\n", qPrintable(text(all.value(QStringLiteral("State")))));
    std::printf("message: %s\n", qPrintable(text(all.value(QStringLiteral("StatusMessage")))));
    std::printf("background: %s\n", qPrintable(text(all.value(QStringLiteral("Background")))));
    std::printf("effect: %s\n", qPrintable(text(all.value(QStringLiteral("Effect")))));
    // Only a program that knows the property says it; an older one has none.
    if (all.contains(QStringLiteral("Away"))) {
        std::printf("presence: %s\n", all.value(QStringLiteral("Away")).toBool() ? "away" : "here");
    }
    std::printf("devices: %s\n", devices.isEmpty() ? "none" : qPrintable(devices.join(QStringLiteral(", "))));
    // An absent property reads as an invalid QVariant, whose toBool() is false, so the first two
    // fields then say "no" and "not readable".
    std::printf("key capture: whole session heard %s, keyboard event nodes %s, key presses arriving %s\n",
                all.value(QStringLiteral("AccessibilityGranted")).toBool() ? "yes" : "no",
                all.value(QStringLiteral("InputMonitoringGranted")).toBool() ? "readable" : "not readable",
                qPrintable(text(all.value(QStringLiteral("ReceivingKeyPresses")))));
    return 0;
}

int list(Client& client) {
    const auto reply = client.call("ListSettings");
    if (!reply || !replyIs(*reply, "aa{sv}", "ListSettings")) {
        return 1;
    }
    const auto settings = qdbus_cast<lumenkey::bus::SettingList>(reply->arguments().value(0));
    std::printf("%-28s %-18s %-18s %s\n", "KEY", "VALUE", "DEFAULT", "RANGE");
    for (const QVariantMap& entry : settings) {
        QString range;
        const QVariant choices = entry.value(QStringLiteral("choices"));
        // As in status(), the outer signature does not cover the values in the maps, so the
        // choices are checked before they are cast. Rows printed before a bad entry stay printed;
        // exit status 1 tells that the table is incomplete.
        if (entry.contains(QStringLiteral("choices")) && signatureOf(choices) != QLatin1String("as")) {
            fail(QStringLiteral("unexpected choices of a setting: type '%1', expected 'as'").arg(signatureOf(choices)));
            return 1;
        }
        if (entry.contains(QStringLiteral("choices"))) {
            range = QStringLiteral("one of ") + qdbus_cast<QStringList>(entry.value(QStringLiteral("choices"))).join(QStringLiteral(", "));
        } else {
            // A setting without choices shows its bounds, for example "0 to 10 (mode: label)". The
            // four texts go into one arg() call, which replaces in a single pass, so a percent
            // sign in a label is not taken for a placeholder.
            range = QStringLiteral("%1 to %2 (%3: %4)")
                        .arg(text(entry.value(QStringLiteral("minimum"))), text(entry.value(QStringLiteral("maximum"))),
                             entry.value(QStringLiteral("mode")).toString(), entry.value(QStringLiteral("label")).toString());
        }
        // The widths are minimums and match the header line: a longer key or value shifts the rest
        // of its row and is not cut off.
        std::printf("%-28s %-18s %-18s %s\n", qPrintable(entry.value(QStringLiteral("key")).toString()),
                    qPrintable(text(entry.value(QStringLiteral("value")))),
                    qPrintable(text(entry.value(QStringLiteral("default")))), qPrintable(range));
    }
    return 0;
}

// Picks the D-Bus type from the form of what was typed: an integer goes out as a 64-bit integer,
// another number as a double, the rest as a string. The cast to qlonglong matters, since QtDBus
// marshals by the exact C++ type.
QVariant busValue(const std::string& typed) {
    const lumenkey::ctl::TypedValue value = lumenkey::ctl::typedValueOf(typed);
    switch (value.kind) {
    case lumenkey::ctl::TypedValue::Kind::integer: return QVariant::fromValue(static_cast<qlonglong>(value.integer));
    case lumenkey::ctl::TypedValue::Kind::number: return value.number;
    case lumenkey::ctl::TypedValue::Kind::text: break;
    }
    return QString::fromStdString(value.text);
}

int setSetting(Client& client, const char* key, const std::string& value) {
    // Wrapping in QDBusVariant makes the second argument travel as type v. A bare QVariant would
    // be sent as the type it holds, and the call's signature would then change with the value.
    const auto reply = client.call("SetSetting", {QString::fromLatin1(key), QVariant::fromValue(QDBusVariant(busValue(value)))});
    return reply ? 0 : 1;
}

// Carries out one parsed command and returns the exit status. It indexes args without checking the
// size, so the parser must have ensured one argument for background, effect and get, and two for
// set; only preferences copes with none.
int run(const CtlCommand& command, Client& client) {
    const auto& args = command.arguments;
    switch (command.kind) {
    // main answers these two before it connects to the bus; they are listed to keep the switch
    // complete.
    case CtlCommand::Kind::help:
    case CtlCommand::Kind::version: break;
    case CtlCommand::Kind::status: return status(client);
    case CtlCommand::Kind::start: return client.call("Start") ? 0 : 1;
    case CtlCommand::Kind::stop: return client.call("Stop") ? 0 : 1;
    case CtlCommand::Kind::test: return client.call("TestEffect") ? 0 : 1;
    case CtlCommand::Kind::background: return setSetting(client, "backgroundType", args[0]) == 0 ? 0 : 1;
    case CtlCommand::Kind::effect: return setSetting(client, "effectType", args[0]) == 0 ? 0 : 1;
    case CtlCommand::Kind::set: {
        // The key decides the type: a selection takes the text as typed.
        const bool selection = args[0] == "backgroundType" || args[0] == "effectType" || args[0] == "whenAway";
        const auto reply = client.call(
            "SetSetting", {QString::fromStdString(args[0]),
                           QVariant::fromValue(QDBusVariant(selection ? QVariant(QString::fromStdString(args[1]))
                                                                      : busValue(args[1])))});
        return reply ? 0 : 1;
    }
    case CtlCommand::Kind::get: {
        const auto reply = client.call("GetSetting", QVariantList{QString::fromStdString(args[0])});
        if (!reply || !replyIs(*reply, "v", "GetSetting")) {
            return 1;
        }
        std::printf("%s\n", qPrintable(text(reply->arguments().value(0))));
        return 0;
    }
    case CtlCommand::Kind::list: return list(client);
    case CtlCommand::Kind::preferences:
        // The method is sent exactly one string in either case, so its call signature stays the
        // same when no argument was typed.
        return client.call("ShowPreferences", QVariantList{args.empty() ? QString() : QString::fromStdString(args[0])}) ? 0 : 1;
    case CtlCommand::Kind::quit:
        // The reply only shows that the request was taken. The command then waits for the name to
        // be released, so a script can go on once the program has let go.
        if (!client.call("Quit")) {
            return 1;
        }
        if (!client.waitUntilGone()) {
            fail(QStringLiteral("Lumenkey was asked to quit but is still running"));
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const lumenkey::ctl::CtlParse parsed = lumenkey::ctl::parseCtlArguments(arguments);
    // The command is dereferenced below only after this test; a parse with an error ends here with
    // status 2, before the bus is touched.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "lumenkeyctl: %s\nTry 'lumenkeyctl --help'.\n", parsed.error.c_str());
        return 2;
    }
    // Help and version are answered before any bus work, so they also function where there is no
    // session bus.
    if (parsed.command->kind == CtlCommand::Kind::help) {
        std::fputs(lumenkey::ctl::ctlUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.command->kind == CtlCommand::Kind::version) {
        std::puts("lumenkeyctl " LUMENKEY_VERSION);
        return 0;
    }

    // Never a bus of our own through the X display: without a session bus the
    // answer is "no session bus", at once.
    lumenkey::preventSessionBusAutolaunch();
    QCoreApplication application(argc, argv);
    // Has to come before the first cast to DeviceList or SettingList, because QtDBus can only read
    // custom types that have been registered.
    lumenkey::bus::registerBusTypes();
    // Connecting and the first question to the bus, with a deadline of their own.
    lumenkey::ctl::BusAnswerDeadline deadline(kBusAnswerSeconds);
    // The first use of sessionBus() makes the connection, which is why the deadline is armed just
    // before it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fail(QStringLiteral("no session bus (%1); Lumenkey's controls need one")
                 .arg(bus.lastError().message().isEmpty() ? QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set")
                                                          : bus.lastError().message()));
        return 1;
    }
    Client client(bus);
    const bool running = client.running();
    // Disarmed as soon as the bus has answered once. The calls in run() have a longer limit of
    // their own, 10 s against 5 s here, and quit may wait for another 10 s after its call.
    deadline.disarm();
    if (!running) {
        client.failNotRunning();
        return 1;
    }
    return run(*parsed.command, client);
}
