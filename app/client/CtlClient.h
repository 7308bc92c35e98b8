#pragma once

#include "app/client/CtlBus.h"

#include <chrono>
#include <optional>
#include <string>

namespace lumenkey::ctl {

inline constexpr std::chrono::milliseconds kCallTimeout{10000};
// A session bus that takes the connection but does not answer is given up on
// after this long: the connection's start and the first question.
inline constexpr std::chrono::seconds kBusAnswerTime{5};
// `quit` returns once the program has ended (its keyboard handed back).
inline constexpr std::chrono::milliseconds kQuitWait{10000};

// Says `message` on standard error, after "lumenkeyctl: ".
void fail(const std::string& message);
// Whether `reply` carries arguments of the D-Bus signature `expected`; says so
// when not. Lumenkey answers so; anything else on the bus under its name may not.
bool replyIs(sd_bus_message* reply, const char* expected, const char* what);
// Says that an answer could not be read when `r` is an error.
bool unreadable(int r);

// The running program as the commands reach it: calls to its object, with
// every failure said in words for the command line.
class Client {
public:
    explicit Client(CtlBus& bus) : bus_(bus) {}

    // Whether `name` has an owner; nullopt (said) when the bus does not
    // answer within `limit`.
    std::optional<bool> owned(const char* name, std::chrono::milliseconds limit);
    // Says that nothing takes commands: no Lumenkey, or only a preview.
    void failNotRunning();

    linux_platform::SdBusMessage newCallOn(const char* interface, const char* method);
    linux_platform::SdBusMessage newCall(const char* method);
    // A call that starts Lumenkey through D-Bus activation when it is not
    // running (where its activation file is installed): for the commands that
    // ask it to show or do something, as the desktop entry's actions do.
    linux_platform::SdBusMessage newStartingCall(const char* method);
    // Sends a call made with newCall; on a D-Bus error says it and returns null.
    linux_platform::SdBusMessage send(const linux_platform::SdBusMessage& call) { return said(ask(call)); }
    // The same in two steps: what came back, said nothing of ...
    BusAnswer ask(const linux_platform::SdBusMessage& call);
    // ... and the reply of `answer`, or null with what went wrong said.
    linux_platform::SdBusMessage said(BusAnswer answer);
    // A call without arguments.
    linux_platform::SdBusMessage call(const char* method) { return send(newCall(method)); }

    // Waits until the program's name has no owner; false after kQuitWait.
    bool waitUntilGone();

    CtlBus& bus() { return bus_; }

private:
    CtlBus& bus_;
};

} // namespace lumenkey::ctl
