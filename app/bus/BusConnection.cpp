#include "app/bus/BusConnection.h"

#include <cstring>

namespace lumenkey {

std::unique_ptr<BusConnection> BusConnection::openSession(MainQueue& mainQueue, Logger& logger, std::string& problem) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    linux_platform::SdBus bus(raw);
    const char* unique = nullptr;
    // The name comes with the bus daemon's answer to Hello: a bus that takes
    // the connection but refuses us counts as none.
    if (r >= 0) {
        r = sd_bus_get_unique_name(bus.get(), &unique);
    }
    if (r < 0) {
        problem = std::strerror(-r);
        return nullptr;
    }
    return std::unique_ptr<BusConnection>(new BusConnection(std::move(bus), mainQueue, logger));
}

std::unique_ptr<BusConnection> BusConnection::adopt(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger) {
    return std::unique_ptr<BusConnection>(new BusConnection(std::move(bus), mainQueue, logger));
}

BusConnection::BusConnection(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger)
    : logger_(logger), attachment_(std::move(bus), mainQueue, [this](int error) { lose(error); }) {}

BusConnection::~BusConnection() = default;

std::string BusConnection::uniqueName() const {
    const char* unique = nullptr;
    if (attachment_.lost() || sd_bus_get_unique_name(get(), &unique) < 0 || unique == nullptr) {
        return {};
    }
    return unique;
}

void BusConnection::lose(int error) {
    if (onLost_) {
        onLost_(error);  // may destroy this connection
    } else {
        logger_.log(std::string("Lumenkey: lost the session bus (") + std::strerror(-error) +
                    "); the controls over the bus are off");
    }
}

} // namespace lumenkey
