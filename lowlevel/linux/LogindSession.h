#pragma once

#include "lowlevel/SessionGate.h"
#include "platform/linux/SdBusHandles.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <memory>
#include <string>


namespace lumenkey::linux_input {

// Which logind session this process belongs to, on the system bus.
struct LogindSessionLookup {
    linux_platform::SdBus bus;                // the system bus connection; null when there is none
    std::string sessionPath;  // the session's object path; empty when none was found
    std::string sessionId;
    std::string problem;      // why there is no bus or no session, for the log
};

// Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket) and finds this program's session: the one named by $XDG_SESSION_ID,
// else the one holding this process, else the user's display session (a user
// service runs outside every session). Method calls time out after 2 seconds.
LogindSessionLookup findLogindSession();

// Follows logind's view of this program's session: presses may show while the
// session is active (the seat's active session) and not locked (LockedHint).
// Driven by logind's PropertiesChanged signals on the session and its seat,
// read on the main loop; no timer. Without a system bus, logind or a session,
// every press may show, as on a system without logind.
class LogindSessionGate final : public SessionGate {
public:
    LogindSessionGate(MainQueue& mainQueue, Logger& logger);
    ~LogindSessionGate() override;
    LogindSessionGate(const LogindSessionGate&) = delete;
    LogindSessionGate& operator=(const LogindSessionGate&) = delete;

    void follow() override;
    bool pressesMayShow() const override { return mayShow_.load(std::memory_order_relaxed); }

private:
    static int onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    bool readInitialState();
    void processBus();
    void dropBus(const std::string& why);
    void update();

    MainQueue& mainQueue_;
    Logger& logger_;
    bool following_ = false;  // follow() has run
    bool lost_ = false;       // the bus connection broke; nothing more is read
    std::string sessionPath_;
    std::string seatPath_;
    // What logind last said; main thread only.
    bool active_ = true;
    bool locked_ = false;
    bool seatActive_ = true;  // the seat's active session is ours (true without a seat)
    std::atomic<bool> mayShow_{true};
    linux_platform::SdBus bus_;
    linux_platform::SdBusSlot sessionSlot_;
    linux_platform::SdBusSlot seatSlot_;
    std::unique_ptr<Cancellable> watch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for work posted to the main queue
};

} // namespace lumenkey::linux_input
