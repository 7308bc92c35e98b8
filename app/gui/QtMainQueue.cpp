#include "app/gui/QtMainQueue.h"

#include "platform/Lifetime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace lumenkey {

namespace {

// Qt timers take whole milliseconds; a negative, NaN or huge delay must not wrap.
int toMilliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= 2'000'000'000.0 ? 2'000'000'000 : static_cast<int>(ms);
}

class TimerHandle final : public Cancellable {
public:
    TimerHandle(double seconds, std::function<void()> tick) : timer_(new QTimer()) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(std::max(1, toMilliseconds(seconds)));
        QObject::connect(timer_, &QTimer::timeout, [this, tick = std::move(tick)] {
            ticking_ = true;
            const Lifetime::Token living = life_.token();
            tick();
            if (living.alive()) {
                ticking_ = false;
            }
        });
        timer_->start();
    }

    // A tick may end its own timer: the timer then stops at once and is deleted
    // once its signal has returned.
    ~TimerHandle() override {
        life_.end();
        timer_->stop();
        if (ticking_) {
            timer_->deleteLater();
        } else {
            delete timer_;
        }
    }

    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

private:
    QTimer* timer_;
    bool ticking_ = false;
    Lifetime life_;
};

class WatchHandle final : public Cancellable {
public:
    WatchHandle(int fd, std::function<void()> onReadable) : notifier_(fd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated,
                         [onReadable = std::move(onReadable)] { onReadable(); });
        notifier_.setEnabled(true);
    }

private:
    QSocketNotifier notifier_;
};

} // namespace

struct QtMainQueue::Shared {
    std::mutex mutex;
    QObject* context = nullptr;  // lives on the main thread; null once the queue is gone
};

QtMainQueue::QtMainQueue() : shared_(std::make_shared<Shared>()) {
    shared_->context = new QObject();
}

QtMainQueue::~QtMainQueue() {
    QObject* context = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        context = shared_->context;
        shared_->context = nullptr;
    }
    // Deleting the context also discards the calls still queued for it.
    delete context;
}

void QtMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->context == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(shared_->context, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    const int ms = toMilliseconds(seconds);
    // A timer can only be started on a thread with a Qt event loop, so the timer
    // is made on the main thread, where the context lives.
    std::weak_ptr<Shared> weak = shared_;
    post([weak, ms, work = std::move(work)]() mutable {
        auto shared = weak.lock();
        if (!shared || shared->context == nullptr) {
            return;
        }
        QTimer::singleShot(ms, Qt::PreciseTimer, shared->context, std::move(work));
    });
}

std::unique_ptr<Cancellable> QtMainQueue::scheduleRepeating(double seconds, std::function<void()> tick) {
    return std::make_unique<TimerHandle>(seconds, std::move(tick));
}

std::unique_ptr<Cancellable> QtMainQueue::watchReadable(int fd, std::function<void()> onReadable) {
    return std::make_unique<WatchHandle>(fd, std::move(onReadable));
}

void postToGuiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::run() { QCoreApplication::exec(); }

void QtMainQueue::quit() { QCoreApplication::quit(); }

void QtMainQueue::runPosted() { QCoreApplication::sendPostedEvents(); }

} // namespace lumenkey
