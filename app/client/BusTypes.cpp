/*
 * Teaches QtDBus to carry the client's device and setting types, streaming each device as a
 * structure.
 */
#include "app/client/BusTypes.h"

#include <QDBusMetaType>

namespace lumenkey::bus {

void registerBusTypes() {
    qDBusRegisterMetaType<DeviceEntry>();
    qDBusRegisterMetaType<DeviceList>();
    qDBusRegisterMetaType<SettingList>();
}

} // namespace lumenkey::bus

QDBusArgument& operator<<(QDBusArgument& argument, const lumenkey::bus::DeviceEntry& entry) {
    argument.beginStructure();
    argument << entry.productId << entry.name;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order they are written above, or the types no longer match the (qs)
// structure.
const QDBusArgument& operator>>(const QDBusArgument& argument, lumenkey::bus::DeviceEntry& entry) {
    argument.beginStructure();
    argument >> entry.productId >> entry.name;
    argument.endStructure();
    return argument;
}
