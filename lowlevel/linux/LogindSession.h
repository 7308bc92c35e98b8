#pragma once

#include "platform/ChangeNotifier.h"
#include "platform/linux/SdBusHandles.h"
#include "platform/Log.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey::linux_input {

// Which logind session this process belongs to, on the system bus.
struct LogindSessionLookup {
    linux_platform::SdBus bus;                // the system bus connection; null when there is none
    std::string sessionPath;  // the session's object path; empty when none was found
    std::string sessionId;
    std::string problem;      // why there is no bus or no session, for the log
    bool logindAnswered = false;  // logind is on the bus (it may not know the session)
};

// Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket) and finds this program's session: the one named by $XDG_SESSION_ID,
// else the one holding this process, else the user's display session (a user
// service runs outside every session). Method calls time out after 2 seconds.
LogindSessionLookup findLogindSession();

// Follows logind's view of this program's session on the main loop: whether it
// is the active session of its seat, whether it is locked (LockedHint) or idle
// (IdleHint), and
// whether it is ending (its State "closing", the session removed, or the
// machine about to shut down). Driven by logind's signals; no timer while
// connected. Every change is announced on `changes()`. The session's and the
// seat's properties are asked without waiting, each call with a deadline: a
// logind that never answers them holds nothing up (the state is then not
// known, and asked again later).
//
// When the system bus or logind goes away, the last known state stays (`known`
// turns false) and the program connects again: logind's return is seen by its
// name on the bus, the bus's own by retries that back off from 0.5 to 8 s. Each
// loss and return is logged once.
class LogindSession {
public:
    LogindSession(MainQueue& mainQueue, Logger& logger);
    ~LogindSession();
    LogindSession(const LogindSession&) = delete;
    LogindSession& operator=(const LogindSession&) = delete;

    // Starts following, once; later calls change nothing. Without a system bus,
    // logind or a session, says so once and never reports a change. Main thread.
    void follow();

    // Main thread, like everything below.
    // A session was found: the state below is logind's (or its last known).
    bool followed() const { return !sessionPath_.empty(); }
    // Connected and up to date right now.
    bool known() const { return known_; }
    // The seat's active session is ours (true without a seat, or without logind).
    bool active() const { return active_ && seatActive_; }
    bool locked() const { return locked_; }
    // The desktop says the user has been idle a while (IdleHint).
    bool idle() const { return idle_; }
    // Why the session is ending; empty while it is not.
    const std::string& ending() const { return ending_; }
    // The session's id, for the log.
    const std::string& id() const { return sessionId_; }

    ChangeNotifier& changes() { return changes_; }

private:
    static int onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onLogindOwner(sd_bus_message* message, void* self, sd_bus_error* error);
    // Connects and reads the state; false (with `problem`) when it could not.
    bool connect(std::string& problem);
    bool subscribe();
    // Calls `handler` with this session for the signals that match; false when
    // the match could not be added.
    bool matchSignal(linux_platform::SdBusSlot& into, const char* sender, const char* path, const char* interface,
                     const char* member, sd_bus_message_handler_t handler);
    // Asks for the session's properties, then the seat's active session.
    void readState();
    void readSeat();
    // Whether the session is closing, asked when it turned inactive.
    void readClosing();
    // One method call to logind that the loop answers; `then` gets the reply
    // (a method error, a timeout's among them, when it failed).
    void callLogind(const std::string& path, const char* interface, const char* member,
                    const std::function<void(sd_bus_message* call)>& fill,
                    std::function<void(sd_bus_message* reply)> then);
    static int onReply(sd_bus_message* reply, void* pending, sd_bus_error* error);
    void processBus();
    // logind can no longer be asked: the state is not known until it can.
    // `keepBus`: the bus is fine and will say when logind is back.
    void lose(const std::string& why, bool keepBus);
    void dropBus();
    // Connects again after `delay` seconds; a negative delay backs off.
    void retryLater(double delay);
    void retry();
    void setEnding(const std::string& why);
    void announce();

    MainQueue& mainQueue_;
    Logger& logger_;
    bool following_ = false;  // follow() has run
    bool known_ = false;
    bool broken_ = false;  // the connection failed; it is dropped and made again
    std::string sessionPath_;
    std::string sessionId_;
    std::string seatPath_;
    // What logind last said.
    bool active_ = true;
    bool locked_ = false;
    bool idle_ = false;
    bool seatActive_ = true;  // the seat's active session is ours (true without a seat)
    std::string ending_;
    double retryDelay_ = 0;
    bool rejoined_ = false;        // connected again after a loss: said once the state is known
    bool toldUnanswered_ = false;  // the log said that logind keeps the state to itself
    bool retryPending_ = false;
    ChangeNotifier changes_;
    struct PendingCall;
    // Calls not yet answered; dropped (and so cancelled) with the bus.
    std::vector<std::unique_ptr<PendingCall>> pending_;
    linux_platform::SdBus bus_;
    linux_platform::SdBusSlot sessionSlot_;
    linux_platform::SdBusSlot seatSlot_;
    linux_platform::SdBusSlot removedSlot_;
    linux_platform::SdBusSlot shutdownSlot_;
    linux_platform::SdBusSlot ownerSlot_;
    std::unique_ptr<Cancellable> watch_;
    Lifetime life_;  // for work posted to the main queue
};

} // namespace lumenkey::linux_input
