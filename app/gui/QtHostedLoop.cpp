#include "app/gui/QtHostedLoop.h"

#include "platform/PollEventLoop.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace lumenkey {

namespace {

// Qt's timers take whole milliseconds in an int; work due later than this is
// looked at again then.
constexpr double kLongestWaitSeconds = 3600.0;

} // namespace

QtHostedLoop::QtHostedLoop(PollEventLoop& loop)
    : loop_(loop), notifier_(static_cast<qintptr>(loop.descriptor()), QSocketNotifier::Read) {
    timer_.setSingleShot(true);
    // Delayed work runs when it is due, not within Qt's 5% slack.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&notifier_, &QSocketNotifier::activated, this, &QtHostedLoop::turn);
    connect(&timer_, &QTimer::timeout, this, &QtHostedLoop::turn);
}

QtHostedLoop::~QtHostedLoop() = default;

void QtHostedLoop::run() {
    if (loop_.quitRequested()) {
        return;
    }
    // What is due or posted already runs on the first turn of Qt's loop.
    timer_.start(0);
    QCoreApplication::exec();
    timer_.stop();
}

void QtHostedLoop::host(PollEventLoop& loop) {
    QtHostedLoop hosted(loop);
    hosted.run();
}

void QtHostedLoop::turn() {
    loop_.runOnce(0);
    if (loop_.quitRequested()) {
        timer_.stop();
        QCoreApplication::exit(0);
        return;
    }
    rearm();
}

void QtHostedLoop::rearm() {
    const double seconds = loop_.secondsUntilDue();
    if (std::isinf(seconds)) {
        timer_.stop();
        return;
    }
    const double clamped = std::clamp(seconds, 0.0, kLongestWaitSeconds);
    timer_.start(static_cast<int>(std::ceil(clamped * 1000.0)));
}

} // namespace lumenkey
