#pragma once

#include "lowlevel/linux/LogindSessionFinder.h"
#include "platform/ChangeNotifier.h"
#include "platform/linux/SdBusAttachment.h"
#include "platform/linux/SdBusCall.h"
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

// Follows logind's view of this program's session on the main loop (the
// system bus attached to it like the session bus): whether it
// is the active session of its seat, whether it is locked (LockedHint) or idle
// (IdleHint), and
// whether it is ending (its State "closing", the session removed, or the
// machine about to shut down). Driven by logind's signals; no timer while
// connected. Every change is announced on `changes()`. Which session is ours,
// and the session's and the seat's properties, are asked without waiting, each
// call with a deadline: a logind that never answers them holds nothing up (the
// state is then not known, and asked again later).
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

    // Starts following, once; later calls change nothing. The session is
    // looked for without waiting: `followed()` turns true (announced) once it
    // is found. Without a system bus, logind or a session, says so once and
    // never reports a change. Main thread.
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
    // Connects and looks for the session; `found` follows with the answer.
    // False (with `problem`) when there is no system bus.
    bool connect(std::string& problem);
    // The session's lookup is done: follows it, or says why not.
    void found(const LogindSessionLookup& lookup);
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
    bool firstLookup_ = true;  // the lookup's failure is said, and not tried again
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
    // Calls out; dropped (and so cancelled) with the bus.
    std::vector<std::unique_ptr<linux_platform::SdBusCall>> pending_;
    std::unique_ptr<LogindSessionFinder> finder_;  // while the session is looked for
    std::unique_ptr<linux_platform::SdBusAttachment> bus_;
    linux_platform::SdBusSlot sessionSlot_;
    linux_platform::SdBusSlot seatSlot_;
    linux_platform::SdBusSlot removedSlot_;
    linux_platform::SdBusSlot shutdownSlot_;
    linux_platform::SdBusSlot ownerSlot_;
    Lifetime life_;  // for work posted to the main queue
};

} // namespace lumenkey::linux_input
