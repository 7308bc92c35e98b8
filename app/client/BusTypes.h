#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace lumenkey::bus {

// One attached keyboard in the Devices property: (q product id, s name).
struct DeviceEntry {
    quint16 productId = 0;
    QString name;
    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};
using DeviceList = QList<DeviceEntry>;
using SettingList = QList<QVariantMap>;  // aa{sv}, ListSettings

// Registers the types above with QtDBus; call once before using them.
void registerBusTypes();

} // namespace lumenkey::bus

Q_DECLARE_METATYPE(lumenkey::bus::DeviceEntry)

QDBusArgument& operator<<(QDBusArgument& argument, const lumenkey::bus::DeviceEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, lumenkey::bus::DeviceEntry& entry);
