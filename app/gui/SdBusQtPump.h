#pragma once

#include <systemd/sd-bus.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

namespace lumenkey {

// An sd-bus connection driven by the Qt event loop of the thread that makes
// the pump: what the socket brings is read and dispatched when it turns
// readable, what did not fit into it is written once it turns writable (the
// events sd_bus_get_events asks for), and method-call timeouts fire from a
// timer set to sd_bus_get_timeout. Each turn dispatches a bounded number of
// messages and leaves the rest for the next one, so a peer that floods the
// connection never holds the loop.
//
// Code that uses the connection outside a dispatch (an asynchronous call or a
// signal sent from a click) calls processSoon(): the send may have left part of
// a message queued, and a new call's timeout has to be armed. Handlers run
// from inside the processing must not run an event loop of their own
// (QMenu::exec, QDialog::exec): the connection waits until they return.
//
// The connection is started (sd_bus_start) before the pump is made; the pump
// holds a reference to it. Main (GUI) thread only.
class SdBusQtPump final : public QObject {
    Q_OBJECT

public:
    // `onLost` runs once, on a turn of its own after the connection closed
    // (the peer went, or the bus), with the error; the pump may be destroyed
    // there.
    explicit SdBusQtPump(sd_bus* bus, std::function<void(int error)> onLost = {}, QObject* parent = nullptr);
    ~SdBusQtPump() override;
    SdBusQtPump(const SdBusQtPump&) = delete;
    SdBusQtPump& operator=(const SdBusQtPump&) = delete;

    sd_bus* bus() const { return bus_.get(); }
    // False once the connection closed.
    bool open() const { return !lost_; }

    // Reads, dispatches and writes what is pending on a coming turn of the loop.
    void processSoon();

private:
    struct BusRef {
        void operator()(sd_bus* bus) const { sd_bus_unref(bus); }
    };

    void process();
    void rearm();
    void lose(int error);

    std::unique_ptr<sd_bus, BusRef> bus_;
    std::function<void(int error)> onLost_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer timeout_;  // sd_bus_get_timeout's deadline, and processSoon's turn
    bool processing_ = false;
    bool lost_ = false;
};

} // namespace lumenkey
