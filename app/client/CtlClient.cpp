#include "app/client/CtlClient.h"

#include "app/bus/BusNames.h"
#include "app/client/BusValues.h"

#include <cstdio>
#include <cstring>

namespace lumenkey::ctl {

namespace {

using linux_platform::SdBusMessage;

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The program's message, with its pointer for bus callers turned into the
// command that does the same here.
std::string forTheCommandLine(const BusAnswer& answer) {
    struct Pointer {
        const char* errorName;
        const char* forBusCallers;
        const char* forTheCommandLine;
    };
    static constexpr Pointer kPointers[] = {
        {bus::kErrorUnknownSetting, "; ListSettings lists them", "; 'lumenkeyctl list' lists them"},
        {bus::kErrorUnknownKey, "; ListKeys lists the keys", "; 'lumenkeyctl keys names' lists them"},
    };
    std::string message = answer.errorMessage;
    for (const Pointer& pointer : kPointers) {
        const std::string suffix = pointer.forBusCallers;
        if (answer.errorName == pointer.errorName && message.size() >= suffix.size() &&
            message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
            message.replace(message.size() - suffix.size(), suffix.size(), pointer.forTheCommandLine);
        }
    }
    return message;
}

std::string secondsText(std::chrono::milliseconds time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

} // namespace

void fail(const std::string& message) { std::fprintf(stderr, "lumenkeyctl: %s\n", message.c_str()); }

bool replyIs(sd_bus_message* reply, const char* expected, const char* what) {
    const std::string signature = argumentsSignature(reply);
    if (signature == expected) {
        return true;
    }
    fail(std::string("unexpected answer to ") + what + ": type '" + signature + "', expected '" + expected + "'");
    return false;
}

bool unreadable(int r) {
    if (r < 0) {
        fail(std::string("could not read Lumenkey's answer: ") + std::strerror(-r));
        return true;
    }
    return false;
}

std::optional<bool> Client::owned(const char* name, std::chrono::milliseconds limit) {
    SdBusMessage call = bus_.newCall(kBusService, kBusPath, kBusService, "NameHasOwner");
    if (call) {
        (void)sd_bus_message_append(call.get(), "s", name);
    }
    const BusAnswer answer = bus_.call(call.get(), limit);
    if (answer.timedOut) {
        fail("the session bus does not answer (waited " + secondsText(limit) +
             " seconds); Lumenkey's controls need a working one");
        return std::nullopt;
    }
    int has = 0;
    if (!answer || sd_bus_message_read_basic(answer.reply.get(), 'b', &has) < 0) {
        fail("the session bus did not say who runs (" + answer.errorMessage + ")");
        return std::nullopt;
    }
    return has != 0;
}

void Client::failNotRunning() {
    if (owned(bus::kPreviewServiceName, kCallTimeout).value_or(false)) {
        fail("only the Lumenkey preview (lumenkey --virtual-keyboard) is running, and it takes no commands; "
             "start Lumenkey itself to control it");
    } else {
        fail("Lumenkey is not running");
    }
}

SdBusMessage Client::newCallOn(const char* interface, const char* method) {
    return bus_.newCall(bus::kServiceName, bus::kObjectPath, interface, method);
}

SdBusMessage Client::newCall(const char* method) { return newCallOn(bus::kInterface, method); }

SdBusMessage Client::newStartingCall(const char* method) {
    SdBusMessage call = newCall(method);
    if (call && sd_bus_message_set_auto_start(call.get(), 1) < 0) {
        call.reset();
    }
    return call;
}

BusAnswer Client::ask(const SdBusMessage& call) { return bus_.call(call.get(), kCallTimeout); }

SdBusMessage Client::said(BusAnswer answer) {
    if (answer) {
        return std::move(answer.reply);
    }
    if (answer.errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        answer.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        failNotRunning();
    } else if (answer.timedOut) {
        fail("Lumenkey did not answer within " + secondsText(kCallTimeout) + " seconds");
    } else {
        fail(forTheCommandLine(answer));
    }
    return nullptr;
}

bool Client::waitUntilGone() {
    bool gone = false;
    sd_bus_slot* raw = nullptr;
    const std::string rule = std::string("type='signal',sender='") + kBusService +
                             "',member='NameOwnerChanged',arg0='" + bus::kServiceName + "'";
    const int r = sd_bus_add_match(
        bus_.get(), &raw, rule.c_str(),
        [](sd_bus_message* message, void* userdata, sd_bus_error*) {
            const char* name = nullptr;
            const char* before = nullptr;
            const char* after = nullptr;
            if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 && after != nullptr &&
                *after == '\0') {
                *static_cast<bool*>(userdata) = true;
            }
            return 0;
        },
        &gone);
    const linux_platform::SdBusSlot match(raw);
    if (r < 0) {
        return false;
    }
    // Asked once the match is in place: an end before it is seen here.
    const std::optional<bool> running = owned(bus::kServiceName, kCallTimeout);
    if (!running) {
        return false;
    }
    return !*running || bus_.runUntil([&] { return gone; }, kQuitWait) == CtlBus::Wait::done;
}

} // namespace lumenkey::ctl
