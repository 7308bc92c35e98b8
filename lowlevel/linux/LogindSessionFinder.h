#pragma once

#include "platform/linux/SdBusCall.h"

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>

namespace lumenkey::linux_input {

// Which logind session this process belongs to.
struct LogindSessionLookup {
    std::string sessionPath;  // the session's object path; empty when none was found
    std::string sessionId;
    std::string problem;      // why there is no bus or no session, for the log
    bool logindAnswered = false;  // logind is on the bus (it may not know the session)
};

// Asks logind, without waiting, for this program's session: the one named by
// $XDG_SESSION_ID, else the one holding this process, else the user's display
// session (a user service runs outside every session). Each question is one
// call on `bus`, answered when the bus is next processed; `done` runs once,
// with what was found. Destroying the finder cancels the question out.
class LogindSessionFinder {
public:
    using Done = std::function<void(const LogindSessionLookup& found)>;

    // Calls time out after the connection's method-call timeout.
    LogindSessionFinder(sd_bus* bus, Done done);
    LogindSessionFinder(const LogindSessionFinder&) = delete;
    LogindSessionFinder& operator=(const LogindSessionFinder&) = delete;

private:
    enum class Step { byId, byProcess, byUser, display };
    void ask(Step step);
    void answered(Step step, sd_bus_message* reply);
    void finish(std::string path, const std::string& problem, bool logindAnswered);

    sd_bus* bus_;
    Done done_;
    std::string userPath_;
    std::unique_ptr<linux_platform::SdBusCall> call_;
};

// The same question asked and waited for, each call for at most 2 s: for the
// doctor, which has no loop to answer on.
LogindSessionLookup findLogindSession();

} // namespace lumenkey::linux_input
