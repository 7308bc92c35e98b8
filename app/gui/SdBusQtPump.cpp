#include "app/gui/SdBusQtPump.h"

#include "platform/linux/SdBusClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <poll.h>

namespace lumenkey {

SdBusQtPump::SdBusQtPump(sd_bus* bus, std::function<void(int error)> onLost, QObject* parent)
    : QObject(parent), bus_(sd_bus_ref(bus)), onLost_(std::move(onLost)) {
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);  // a coarse one may fire before sd-bus's deadline
    connect(&timeout_, &QTimer::timeout, this, &SdBusQtPump::process);
    const int fd = sd_bus_get_fd(bus_.get());
    if (fd < 0) {
        lose(fd);  // not started, or closed already
        return;
    }
    readable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(readable_.get(), &QSocketNotifier::activated, this, &SdBusQtPump::process);
    connect(writable_.get(), &QSocketNotifier::activated, this, &SdBusQtPump::process);
    processSoon();  // what came with the connection's start may be read already
}

SdBusQtPump::~SdBusQtPump() {
    readable_.reset();
    writable_.reset();
}

void SdBusQtPump::processSoon() {
    if (!lost_) {
        timeout_.start(0);
    }
}

void SdBusQtPump::process() {
    if (lost_) {
        return;
    }
    if (processing_) {
        // A handler runs an event loop of its own: the socket stays readable
        // meanwhile, so its watch rests until the outer processing is done.
        readable_->setEnabled(false);
        writable_->setEnabled(false);
        return;
    }
    processing_ = true;
    int r = 0;
    int dispatched = 0;
    while (dispatched < linux_platform::kSdBusMessagesPerTurn) {
        // Writes what is queued, then reads and dispatches one message.
        r = sd_bus_process(bus_.get(), nullptr);
        if (r <= 0) {
            break;
        }
        ++dispatched;
    }
    processing_ = false;
    if (r < 0 && sd_bus_is_open(bus_.get()) <= 0) {
        lose(r);
        return;
    }
    if (r != 0) {
        // More is waiting, or one message failed (its handler could not
        // answer): go on with the rest on the next turn.
        processSoon();
        return;
    }
    rearm();
}

void SdBusQtPump::rearm() {
    const int events = sd_bus_get_events(bus_.get());
    readable_->setEnabled(events > 0 && (events & POLLIN) != 0);
    writable_->setEnabled(events > 0 && (events & POLLOUT) != 0);
    uint64_t due = UINT64_MAX;
    if (sd_bus_get_timeout(bus_.get(), &due) < 0 || due == UINT64_MAX) {
        timeout_.stop();
        return;
    }
    const uint64_t now = linux_platform::sdBusNowMicroseconds();
    // Rounded up, so the timer never fires before the deadline has passed.
    const uint64_t milliseconds = due > now ? (due - now + 999) / 1000 : 0;
    timeout_.start(static_cast<int>(std::min<uint64_t>(milliseconds, std::numeric_limits<int>::max())));
}

void SdBusQtPump::lose(int error) {
    lost_ = true;
    timeout_.stop();
    if (readable_) {
        readable_->setEnabled(false);
        writable_->setEnabled(false);
    }
    if (!onLost_) {
        return;
    }
    // On a turn of its own: the owner may destroy the pump there, which it
    // cannot while the pump's own call is on the stack.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            const auto onLost = std::move(onLost_);
            onLost_ = nullptr;
            if (onLost) {
                onLost(error);
            }
        },
        Qt::QueuedConnection);
}

} // namespace lumenkey
