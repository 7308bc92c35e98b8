/*
 * Answers D-Bus calls for Lumenkey's one object path and tells listeners when its properties
 * change. handleMessage routes a call by interface to the property, method or emulator handler,
 * and that handler sends the reply itself. Property values are read fresh from the engine,
 * settings, monitor and watcher, then compared with lastPublished_, so a signal carries only
 * differences. Changes reach that comparison from subscriptions, from the poll timer, from Start
 * and Stop, and from property reads. exportObject must succeed before a signal is sent.
 */
#include "app/service/LumenkeyBusObject.h"

#include "app/engine/EffectEngine.h"
#include "app/service/BusNames.h"
#include "app/service/BusTypes.h"
#include "app/service/LightingActions.h"
#include "app/service/SettingsCatalog.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/USBWatcher.h"

#include "BusIntrospectionXml.h"  // generated from data/io.github.lumenkey.Lumenkey1.xml

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>

#include <limits>

namespace lumenkey {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr int kKeyCapturePollMs = 1000;

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString stateName(EffectEngine::State state) {
    switch (state) {
    case EffectEngine::State::stopped: return QStringLiteral("stopped");
    case EffectEngine::State::running: return QStringLiteral("running");
    case EffectEngine::State::waitingForDevice: return QStringLiteral("waitingForDevice");
    }
    return QStringLiteral("stopped");
}

// An int64_t becomes qlonglong, which QtDBus sends as 'x'; this keeps the value in step with the
// type letter that describe() reports for whole numbers.
QVariant toVariant(const SettingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return QString::fromStdString(*text);
    }
    if (const auto* number = std::get_if<double>(&value)) {
        return *number;
    }
    return static_cast<qlonglong>(std::get<int64_t>(value));
}

// A D-Bus value as a setting value; nullopt for a type no setting takes
// (booleans, arrays, structures, ...).
std::optional<SettingValue> fromVariant(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QString: return SettingValue(value.toString().toStdString());
    case QMetaType::Double: return SettingValue(value.toDouble());
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong: return SettingValue(static_cast<int64_t>(value.toLongLong()));
    // Only this type can hold more than int64_t. 9223372036854775808, one above the maximum, would
    // turn negative in a plain cast, so it goes on as a double of about 9.22e18 and keeps its sign
    // and size.
    case QMetaType::ULongLong: {
        const qulonglong whole = value.toULongLong();
        if (whole > static_cast<qulonglong>(std::numeric_limits<int64_t>::max())) {
            return SettingValue(static_cast<double>(whole));  // far out of every range
        }
        return SettingValue(static_cast<int64_t>(whole));
    }
    default: return std::nullopt;
    }
}

// The D-Bus signature of a value that arrived in a variant, for error messages.
QString signatureOf(const QVariant& value) {
    // QtDBus leaves arrays and structures it has not demarshalled inside a QDBusArgument, which
    // knows its own signature. This is tested first because the metatype lookup below sees only
    // the wrapper. A type without a D-Bus signature is reported by its Qt name.
    if (value.canConvert<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature();
    }
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature != nullptr ? QString::fromLatin1(signature) : QString::fromLatin1(value.metaType().name());
}

// Builds the error but doesn't send it, so setSetting can return it like its other replies. Start
// called with one string gives "Start takes (), not (s)".
QDBusMessage wrongSignature(const QDBusMessage& message, const char* expected) {
    return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("%1 takes (%2), not (%3)")
                                                                 .arg(message.member(), QLatin1String(expected),
                                                                      message.signature()));
}

QVariantMap describe(const SettingInfo& info, const EffectSettings& settings) {
    QVariantMap entry;
    entry[QStringLiteral("key")] = qs(info.key);
    entry[QStringLiteral("type")] = QString::fromLatin1(info.kind == SettingInfo::Kind::text      ? "s"
                                                        : info.kind == SettingInfo::Kind::integer ? "x"
                                                                                                  : "d");
    entry[QStringLiteral("value")] = QVariant::fromValue(QDBusVariant(toVariant(readSetting(settings, info))));
    entry[QStringLiteral("default")] = QVariant::fromValue(QDBusVariant(toVariant(defaultValue(info))));
    entry[QStringLiteral("mode")] = qs(info.mode);
    entry[QStringLiteral("label")] = qs(info.label);
    // A selection lists its choices and has no range; other settings carry a minimum and maximum
    // instead. info.row is followed only in the second case, so a setting that is not a selection
    // must have a row.
    if (info.isSelection()) {
        QStringList choices;
        for (std::string_view choice : choicesOf(info)) {
            choices << qs(choice);
        }
        entry[QStringLiteral("choices")] = choices;
    } else {
        entry[QStringLiteral("minimum")] = info.row->minimum;
        entry[QStringLiteral("maximum")] = info.row->maximum;
    }
    return entry;
}

QString modeName(emulator::KeyboardMode mode) {
    switch (mode) {
    case emulator::KeyboardMode::spectrum: return QStringLiteral("spectrum");
    case emulator::KeyboardMode::staticColour: return QStringLiteral("static");
    case emulator::KeyboardMode::customFrame: return QStringLiteral("custom");
    }
    return QStringLiteral("spectrum");
}

} // namespace

LumenkeyBusObject::LumenkeyBusObject(Parts parts, QDBusConnection connection)
    : parts_(std::move(parts)), connection_(std::move(connection)) {
    bus::registerBusTypes();
    QPointer<LumenkeyBusObject> self(this);
    // Announcements may come from any thread; properties are read on this one.
    auto announce = [self] {
        // Queued even when the change comes from this thread, so a setting written inside
        // setSetting is not published in the middle of that call. publishLater then queues once
        // more to merge a burst of announcements.
        QMetaObject::invokeMethod(self, [self] {
            if (self) {
                self->publishLater();
            }
        }, Qt::QueuedConnection);
    };
    engineSubscription_ = parts_.engine->changes().subscribe(announce);
    settingsSubscription_ = parts_.settings->changes().subscribe(announce);
    watcherSubscription_ = parts_.watcher().changes().subscribe(announce);
    keyCapturePoll_.setInterval(kKeyCapturePollMs);
    // The timer is set up here but starts in exportObject. It compares only cheapProperties(), so
    // the two permission checks don't run on each tick.
    connect(&keyCapturePoll_, &QTimer::timeout, this, [this] { publishChanges(cheapProperties()); });
}

LumenkeyBusObject::~LumenkeyBusObject() {
    // If registration was refused, the path may belong to another object on this connection, and
    // unregistering it here would remove that one.
    if (exported_) {
        connection_.unregisterObject(QString::fromLatin1(bus::kObjectPath));
    }
}

bool LumenkeyBusObject::exportObject() {
    exported_ = connection_.registerVirtualObject(QString::fromLatin1(bus::kObjectPath), this);
    if (exported_) {
        // The full set becomes the baseline for later comparisons. With an empty baseline the
        // first publish would count every property as changed and send them all.
        lastPublished_ = properties();
        keyCapturePoll_.start();
    }
    return exported_;
}

QString LumenkeyBusObject::introspect(const QString& path) const {
    if (path != QLatin1String(bus::kObjectPath)) {
        return {};
    }
    // The <interface> elements of the installed introspection file.
    const QString file = QString::fromUtf8(kIntrospectionXml);
    // Cuts from the first opening tag to the end of the last closing tag, leaving out the
    // enclosing node element because QtDBus writes its own. sizeof counts the terminating null,
    // hence the -1: the closing tag is 12 characters, so from = 100 and to = 900 give 812
    // characters. If either tag is absent the result is empty.
    const qsizetype from = file.indexOf(QLatin1String("<interface"));
    const qsizetype to = file.lastIndexOf(QLatin1String("</interface>"));
    QString xml = from >= 0 && to > from ? file.mid(from, to + qsizetype(sizeof "</interface>") - 1 - from) : QString();
    // Added under the same condition that handleMessage uses to answer this interface, so
    // introspection offers it just when calls to it work.
    if (parts_.emulator) {
        xml += QStringLiteral("<interface name=\"%1\">"
                              "<method name=\"Snapshot\"><arg name=\"mode\" type=\"s\" direction=\"out\"/>"
                              "<arg name=\"leds\" type=\"ay\" direction=\"out\"/></method></interface>")
                   .arg(QLatin1String(bus::kEmulatorInterface));
    }
    return xml;
}

// Holds what can be read without the permission checks. The map is deliberately partial:
// publishChanges looks only at the keys it is given, so the permission values in lastPublished_
// survive a publish from here.
QVariantMap LumenkeyBusObject::cheapProperties() const {
    QVariantMap map;
    map[QStringLiteral("State")] = stateName(parts_.engine->state());
    map[QStringLiteral("StatusMessage")] = QString::fromStdString(parts_.engine->statusMessage());
    map[QStringLiteral("Background")] = QString::fromStdString(parts_.settings->backgroundType());
    map[QStringLiteral("Effect")] = QString::fromStdString(parts_.settings->effectType());
    map[QStringLiteral("ReceivingKeyPresses")] = parts_.monitor->receivingEvents();
    bus::DeviceList devices;
    for (const RazerDeviceEntry& device : parts_.watcher().devices()) {
        devices.push_back(bus::DeviceEntry{device.id, QString::fromStdString(device.name)});
    }
    map[QStringLiteral("Devices")] = QVariant::fromValue(devices);
    // True when the preferences callback is set; ShowPreferences tests the same callback before
    // opening the window.
    map[QStringLiteral("HasDisplay")] = static_cast<bool>(parts_.showPreferences);
    return map;
}

QVariantMap LumenkeyBusObject::properties() {
    QVariantMap map = cheapProperties();
    map[QStringLiteral("AccessibilityGranted")] = parts_.monitor->hasAccessibilityPermission();
    map[QStringLiteral("InputMonitoringGranted")] = parts_.monitor->hasInputMonitoringPermission();
    return map;
}

void LumenkeyBusObject::publishLater() {
    // Five announcements before the event loop gets to run lead to one publish: the first sets the
    // flag and queues the call, the other four return here. The flag has no lock, so this must run
    // on the object's own thread.
    if (publishPending_) {
        return;
    }
    publishPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the values are read, so a change announced during the publish queues
        // another one instead of being lost.
        publishPending_ = false;
        publishChanges(cheapProperties());
    }, Qt::QueuedConnection);
}

// Keys absent from current are left as they were, which lets the partial and the full map share
// one baseline. The baseline is updated even while the object is not exported; only the sending is
// skipped.
void LumenkeyBusObject::publishChanges(const QVariantMap& current) {
    QVariantMap changed;
    for (auto it = current.begin(); it != current.end(); ++it) {
        const auto last = lastPublished_.constFind(it.key());
        // QVariant cannot compare the device list itself.
        const bool same = last != lastPublished_.constEnd() &&
                          (it.key() == QLatin1String("Devices")
                               ? last->value<bus::DeviceList>() == it->value<bus::DeviceList>()
                               : *last == *it);
        if (!same) {
            changed.insert(it.key(), *it);
            lastPublished_.insert(it.key(), *it);
        }
    }
    if (changed.isEmpty() || !exported_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(bus::kObjectPath),
                                                     QString::fromLatin1(kPropertiesInterface),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument would name properties whose new value is withheld. It stays empty because
    // the changed values travel in the signal.
    signal << QString::fromLatin1(bus::kInterface) << changed << QStringList();
    connection_.send(signal);
}

// True means a handler has taken the call and replied; false leaves it to QtDBus. D-Bus lets a
// caller omit the interface, and such a call counts as one to our main interface. A bare "Get"
// therefore ends in handleMethod, which answers UnknownMethod.
bool LumenkeyBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != QLatin1String(bus::kObjectPath)) {
        return false;
    }
    const QString interface = message.interface();
    if (interface == QLatin1String(kPropertiesInterface)) {
        handleProperties(message);
        return true;
    }
    if (interface == QLatin1String(bus::kEmulatorInterface) && parts_.emulator) {
        handleEmulator(message);
        return true;
    }
    if (interface.isEmpty() || interface == QLatin1String(bus::kInterface)) {
        if (interface.isEmpty() && message.member() == QLatin1String("Introspect")) {
            return false;  // QtDBus answers it from introspect()
        }
        handleMethod(message);
        return true;
    }
    return false;  // Introspectable (QtDBus answers it), or an interface we do not have
}

void LumenkeyBusObject::handleProperties(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    const QString member = message.member();
    // An empty interface name counts as ours. For a foreign name GetAll answers with an empty map,
    // while Get answers with an error.
    const bool ours = !args.isEmpty() && (args[0].toString() == QLatin1String(bus::kInterface) ||
                                          args[0].toString().isEmpty());
    if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
        const QVariantMap all = ours ? properties() : QVariantMap();
        if (ours) {
            publishChanges(all);  // a permission that changed since it was last looked at
        }
        connection_.send(message.createReply(QVariant::fromValue(all)));
    } else if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
        const QString name = args[1].toString();
        const QVariantMap all = properties();
        if (!ours || !all.contains(name)) {
            connection_.send(message.createErrorReply(QDBusError::UnknownProperty,
                                                      QStringLiteral("No property %1 on %2").arg(name, args[0].toString())));
            return;
        }
        // The whole map is published although one value was asked for, since reading it may have
        // revealed a changed permission. The signal leaves before the reply, and both use the same
        // map, so they can't disagree.
        publishChanges(all);
        // Get returns a variant. Without the QDBusVariant wrapper the reply would carry the bare
        // type, such as 's' instead of 'v'.
        connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
    } else if (member == QLatin1String("Set") && message.signature() == QLatin1String("ssv")) {
        connection_.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
            QStringLiteral("%1 is read-only; change settings with SetSetting").arg(args[1].toString())));
    } else {
        connection_.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                  QStringLiteral("No method %1(%2) on %3")
                                                      .arg(member, message.signature(), QLatin1String(kPropertiesInterface))));
    }
}

void LumenkeyBusObject::handleMethod(const QDBusMessage& message) {
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    // Rejects a call that has arguments, otherwise runs the action and then replies. When the
    // reply to Start or Stop goes out, the action has returned and its property changes have
    // already been sent.
    auto noArguments = [&](const std::function<void()>& action) {
        if (!signature.isEmpty()) {
            connection_.send(wrongSignature(message, ""));
            return;
        }
        action();
        connection_.send(message.createReply());
    };

    if (member == QLatin1String("Start")) {
        noArguments([this] {
            startLighting(*parts_.engine, *parts_.monitor);
            // This overload reads the permissions too, which no subscription or timer tick would
            // pick up.
            publishChanges();
        });
    } else if (member == QLatin1String("Stop")) {
        noArguments([this] {
            stopLighting(*parts_.engine, *parts_.monitor);
            publishChanges();
        });
    } else if (member == QLatin1String("TestEffect")) {
        noArguments([this] { fireTestEffect(*parts_.engine); });
    } else if (member == QLatin1String("Quit")) {
        noArguments([this] {
            // After the reply has gone out: quitting ends the event loop.
            QMetaObject::invokeMethod(this, [this] { parts_.quit(); }, Qt::QueuedConnection);
        });
    } else if (member == QLatin1String("ShowPreferences")) {
        // The signature is checked before args[0] is read, because a call without arguments has an
        // empty list.
        if (signature != QLatin1String("s")) {
            connection_.send(wrongSignature(message, "s"));
            return;
        }
        const QString section = args[0].toString();
        // An empty section is accepted and opens the background part. The name is checked before
        // the display, so a misspelt section gets InvalidArgs even when there is no window to
        // show.
        if (section != QLatin1String("background") && section != QLatin1String("effect") && !section.isEmpty()) {
            connection_.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("ShowPreferences takes \"background\" or \"effect\", not \"%1\"").arg(section)));
            return;
        }
        if (!parts_.showPreferences) {
            connection_.send(message.createErrorReply(
                QString::fromLatin1(bus::kErrorNoDisplay),
                QStringLiteral("Lumenkey runs without a display: there is no preferences window to show")));
            return;
        }
        parts_.showPreferences(section == QLatin1String("effect") ? PreferencesFocus::currentEffect
                                                                    : PreferencesFocus::currentBackground);
        connection_.send(message.createReply());
    } else if (member == QLatin1String("GetSetting")) {
        if (signature != QLatin1String("s")) {
            connection_.send(wrongSignature(message, "s"));
            return;
        }
        const SettingInfo* info = findSetting(args[0].toString().toStdString());
        if (info == nullptr) {
            connection_.send(message.createErrorReply(QString::fromLatin1(bus::kErrorUnknownSetting),
                                                      QStringLiteral("No setting named \"%1\"").arg(args[0].toString())));
            return;
        }
        connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(toVariant(readSetting(*parts_.settings, *info))))));
    } else if (member == QLatin1String("SetSetting")) {
        connection_.send(setSetting(message));
    } else if (member == QLatin1String("ListSettings")) {
        if (!signature.isEmpty()) {
            connection_.send(wrongSignature(message, ""));
            return;
        }
        bus::SettingList list;
        for (const SettingInfo& info : allSettings()) {
            list.push_back(describe(info, *parts_.settings));
        }
        connection_.send(message.createReply(QVariant::fromValue(list)));
    } else {
        connection_.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                  QStringLiteral("No method %1 on %2").arg(member, QLatin1String(bus::kInterface))));
    }
}

// Checks the signature, then the key, then the D-Bus type, and leaves the rest to writeSetting.
// Each path returns exactly one reply for handleMethod to send. Nothing is published here: the
// settings subscription does that from the event loop, after the reply.
QDBusMessage LumenkeyBusObject::setSetting(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("sv")) {
        return wrongSignature(message, "sv");
    }
    const QVariantList args = message.arguments();
    const QString key = args[0].toString();
    const SettingInfo* info = findSetting(key.toStdString());
    if (info == nullptr) {
        return message.createErrorReply(QString::fromLatin1(bus::kErrorUnknownSetting),
                                        QStringLiteral("No setting named \"%1\"; ListSettings lists them").arg(key));
    }
    // The argument arrives wrapped, and fromVariant judges by metatype, so the wrapper must come
    // off first or it would refuse every value. A boolean sent to a whole-number setting is
    // refused below with the type shown as 'b'.
    const QVariant inner = args[1].value<QDBusVariant>().variant();
    const std::optional<SettingValue> value = fromVariant(inner);
    if (!value) {
        return message.createErrorReply(QString::fromLatin1(bus::kErrorWrongType),
                                        QStringLiteral("%1 takes a %2, not a value of D-Bus type '%3'")
                                            .arg(key,
                                                 QLatin1String(info->isSelection()                        ? "string"
                                                               : info->kind == SettingInfo::Kind::integer ? "whole number"
                                                                                                          : "number"),
                                                 signatureOf(inner)));
    }
    // An empty result means the value was written. A number sent as a string passes fromVariant,
    // so whether it fits this setting is decided here.
    if (const auto error = writeSetting(*parts_.settings, *info, *value)) {
        return message.createErrorReply(QString::fromLatin1(error->kind == SettingWriteError::Kind::wrongType
                                                                ? bus::kErrorWrongType
                                                                : bus::kErrorInvalidValue),
                                        QString::fromStdString(error->message));
    }
    return message.createReply();
}

void LumenkeyBusObject::handleEmulator(const QDBusMessage& message) {
    if (message.member() != QLatin1String("Snapshot") || !message.signature().isEmpty()) {
        connection_.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                  QStringLiteral("%1 has only Snapshot()").arg(QLatin1String(bus::kEmulatorInterface))));
        return;
    }
    // One snapshot supplies both the mode and the colours, so they describe the same moment.
    // handleMessage has already made sure that the emulator exists.
    const emulator::KeyboardSnapshot snapshot = parts_.emulator->snapshot();
    QByteArray leds;
    // Rows are joined without separators, three bytes per LED in the order red, green, blue. With
    // rows of 20 LEDs, the third LED of the second row would start at byte (20 + 2) * 3 = 66.
    for (const auto& row : snapshot.leds) {
        for (const emulator::Rgb& led : row) {
            leds.append(static_cast<char>(led.r)).append(static_cast<char>(led.g)).append(static_cast<char>(led.b));
        }
    }
    QDBusMessage reply = message.createReply();
    // "unplugged" takes the place of the mode name, but the colour bytes are sent in that case
    // too.
    reply << (snapshot.plugged ? modeName(snapshot.mode) : QStringLiteral("unplugged")) << leds;
    connection_.send(reply);
}

} // namespace lumenkey
