#include "app/gui/PollWhileShown.h"

#include <QEvent>
#include <QWidget>

namespace lumenkey {

PollWhileShown::PollWhileShown(QWidget* widget, int milliseconds, std::function<void()> poll)
    : QObject(widget), milliseconds_(milliseconds), poll_(std::move(poll)) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll_(); });
    widget->installEventFilter(this);
}

bool PollWhileShown::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        poll_();
        timer_.start(milliseconds_);
    } else if (event->type() == QEvent::Hide) {
        timer_.stop();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumenkey
