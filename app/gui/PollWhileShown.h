#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace lumenkey {

// Calls `poll` every `milliseconds` while `widget` is shown, and at once each
// time it is shown: a picture that follows the engine's frames costs nothing
// while nobody can see it.
class PollWhileShown final : public QObject {
public:
    PollWhileShown(QWidget* widget, int milliseconds, std::function<void()> poll);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer timer_;
    int milliseconds_;
    std::function<void()> poll_;
};

} // namespace lumenkey
