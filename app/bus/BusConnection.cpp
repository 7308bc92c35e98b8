#include "app/bus/BusConnection.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace lumenkey {

namespace {

// How soon a write that found the socket full is tried again. Only while the
// bus daemon reads nothing, which a live daemon does not do for long.
constexpr uint64_t kWriteRetryMicroseconds = 10'000;

uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

} // namespace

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

BusConnection::BusConnection(linux_platform::SdBus bus, MainQueue& mainQueue, Logger& logger)
    : bus_(std::move(bus)), mainQueue_(mainQueue), logger_(logger) {
    watch_ = mainQueue_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { process(); });
    processSoon();  // the answer to Hello may have brought more with it
}

BusConnection::~BusConnection() {
    watch_.reset();
    bus_.reset();
}

std::string BusConnection::uniqueName() const {
    const char* unique = nullptr;
    if (lost_ || sd_bus_get_unique_name(bus_.get(), &unique) < 0 || unique == nullptr) {
        return {};
    }
    return unique;
}

void BusConnection::processSoon() {
    if (processPosted_ || lost_) {
        return;
    }
    processPosted_ = true;
    mainQueue_.post(life_.guard([this] {
        processPosted_ = false;
        process();
    }));
}

void BusConnection::process() {
    if (lost_) {
        return;
    }
    for (;;) {
        // Writes what is queued, then reads and dispatches one message.
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0 && sd_bus_is_open(bus_.get()) <= 0) {
            lose(r);
            return;
        }
        if (r < 0) {
            // One message failed (its handler could not answer): go on with
            // the rest on the next turn of the loop.
            processSoon();
            break;
        }
        if (r == 0) {
            break;
        }
    }
    armTimeout();
}

void BusConnection::armTimeout() {
    uint64_t due = UINT64_MAX;
    if (sd_bus_get_timeout(bus_.get(), &due) < 0) {
        due = UINT64_MAX;
    }
    const uint64_t now = monotonicMicroseconds();
    const int events = sd_bus_get_events(bus_.get());
    if (events > 0 && (events & POLLOUT) != 0) {
        due = std::min(due, now + kWriteRetryMicroseconds);  // output left queued
    }
    if (due == UINT64_MAX || due >= armedTimeout_) {
        return;  // nothing to wait for, or a task that runs sooner is pending
    }
    armedTimeout_ = due;
    const double seconds = due > now ? static_cast<double>(due - now) / 1e6 : 0.0;
    mainQueue_.postAfter(seconds, life_.guard([this, due] {
        if (armedTimeout_ == due) {
            armedTimeout_ = UINT64_MAX;
        }
        process();
    }));
}

void BusConnection::lose(int error) {
    lost_ = true;
    if (onLost_) {
        onLost_(error);
    } else {
        logger_.log(std::string("Lumenkey: lost the session bus (") + std::strerror(-error) +
                    "); the controls over the bus are off");
    }
    // The watch may be running this very call: let it go on a later turn.
    mainQueue_.post(life_.guard([this] { watch_.reset(); }));
}

} // namespace lumenkey
