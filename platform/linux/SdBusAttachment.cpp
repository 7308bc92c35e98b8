#include "platform/linux/SdBusAttachment.h"

#include "platform/linux/SdBusClock.h"

#include <ctime>
#include <poll.h>

namespace lumenkey::linux_platform {

namespace {

// Holds the connection for the length of a dispatch: a callback that ends
// the attachment only drops the attachment's reference.
struct BusReference {
    explicit BusReference(sd_bus* bus) : bus(sd_bus_ref(bus)) {}
    ~BusReference() { sd_bus_unref(bus); }
    BusReference(const BusReference&) = delete;
    BusReference& operator=(const BusReference&) = delete;
    sd_bus* bus;
};

} // namespace

SdBusAttachment::SdBusAttachment(SdBus bus, MainQueue& mainQueue, std::function<void(int error)> onLost)
    : bus_(std::move(bus)), mainQueue_(mainQueue), onLost_(std::move(onLost)) {
    readable_ = mainQueue_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { process(); });
    processSoon();  // what opening it read (the answer to Hello) may have brought more
}

SdBusAttachment::~SdBusAttachment() {
    life_.end();
    soon_.reset();
    timeout_.reset();
    writable_.reset();
    readable_.reset();
    bus_.reset();
}

void SdBusAttachment::processSoon() {
    if (soon_ || lost_) {
        return;
    }
    soon_ = mainQueue_.scheduleOnce(0, [this] {
        soon_.reset();
        process();
    });
}

void SdBusAttachment::process() {
    if (lost_) {
        return;
    }
    const Lifetime::Token alive = life_.token();
    const BusReference held(bus_.get());
    int r = 0;
    for (int handled = 0; handled < kSdBusMessagesPerTurn; ++handled) {
        // Writes what is queued, then reads and dispatches one message.
        r = sd_bus_process(held.bus, nullptr);
        if (!alive.alive()) {
            return;  // a callback ended the attachment
        }
        if (r < 0 && sd_bus_is_open(held.bus) <= 0) {
            lose(r);
            return;
        }
        // r < 0 on an open connection: one message failed (its handler could
        // not answer); the rest go on.
        if (r == 0) {
            break;
        }
    }
    if (r != 0) {
        processSoon();  // the batch is used up: the rest on the next turn
    }
    rearm();
}

void SdBusAttachment::rearm() {
    const int events = sd_bus_get_events(bus_.get());
    if (events > 0 && (events & POLLOUT) != 0) {
        if (!writable_) {
            writable_ = mainQueue_.watchWritable(sd_bus_get_fd(bus_.get()), [this] { process(); });
        }
    } else {
        writable_.reset();
    }
    // Due at once while messages wait in the connection's queue, where the
    // descriptor no longer shows them.
    uint64_t due = UINT64_MAX;
    if (sd_bus_get_timeout(bus_.get(), &due) < 0) {
        due = UINT64_MAX;
    }
    if (due == timeoutDue_ && (timeout_ || due == UINT64_MAX)) {
        return;
    }
    timeout_.reset();
    timeoutDue_ = due;
    if (due == UINT64_MAX) {
        return;
    }
    const uint64_t now = sdBusNowMicroseconds();
    const double seconds = due > now ? static_cast<double>(due - now) / 1e6 : 0.0;
    timeout_ = mainQueue_.scheduleOnce(seconds, [this] {
        timeout_.reset();
        timeoutDue_ = UINT64_MAX;
        process();
    });
}

void SdBusAttachment::lose(int error) {
    lost_ = true;
    soon_.reset();
    timeout_.reset();
    writable_.reset();
    readable_.reset();
    if (onLost_) {
        onLost_(error);  // may end the attachment
    }
}

} // namespace lumenkey::linux_platform
