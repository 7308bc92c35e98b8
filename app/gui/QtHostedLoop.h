#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace lumenkey {

class PollEventLoop;

// Qt's event loop waiting in the program's poll loop's place, once the GUI
// module is loaded: Qt watches the poll loop's descriptor (readable for a
// watched descriptor, for work posted from another thread and for a quit) and
// keeps a timer for its next delayed work; either runs one turn of the poll
// loop without waiting, and the timer is set again after every turn. When a
// turn finds the loop quit, Qt's loop ends. Main thread only; a QApplication
// (or QCoreApplication) exists while it runs.
class QtHostedLoop final : public QObject {
    Q_OBJECT

public:
    explicit QtHostedLoop(PollEventLoop& loop);
    ~QtHostedLoop() override;
    QtHostedLoop(const QtHostedLoop&) = delete;
    QtHostedLoop& operator=(const QtHostedLoop&) = delete;

    // Runs Qt's event loop until the poll loop is quit (or Qt's loop is ended
    // by other means); returns at once when the loop was quit already.
    void run();

    // What PollEventLoop::hostIn takes: a host made and run on each call.
    static void host(PollEventLoop& loop);

private:
    void turn();
    void rearm();

    PollEventLoop& loop_;
    QSocketNotifier notifier_;
    QTimer timer_;
};

} // namespace lumenkey
