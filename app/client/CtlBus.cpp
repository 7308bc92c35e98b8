#include "app/client/CtlBus.h"

#include "app/bus/SessionBusAddress.h"

#include <cstring>

namespace lumenkey::ctl {

namespace {

struct Pending {
    bool done = false;
    linux_platform::SdBusMessage reply;
};

int takeReply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<Pending*>(userdata);
    pending->reply.reset(sd_bus_message_ref(message));
    pending->done = true;
    return 0;
}

} // namespace

std::unique_ptr<CtlBus> CtlBus::openSession(std::string& problem) {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_user(&raw);
    Bus bus(raw);
    if (r >= 0) {
        return std::unique_ptr<CtlBus>(new CtlBus(std::move(bus)));
    }
    if (!sessionBusConfigured()) {
        problem = "DBUS_SESSION_BUS_ADDRESS is not set and there is no bus socket in XDG_RUNTIME_DIR";
    } else {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        problem = std::string("cannot connect to ") +
                  (address != nullptr && *address != '\0' ? address : "$XDG_RUNTIME_DIR/bus") + ": " +
                  std::strerror(-r);
    }
    return nullptr;
}

linux_platform::SdBusMessage CtlBus::newCall(const char* destination, const char* path, const char* interface,
                                             const char* member) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, destination, path, interface, member) < 0) {
        return nullptr;
    }
    linux_platform::SdBusMessage message(raw);
    // With no running program the answer is "not running", never a start.
    (void)sd_bus_message_set_auto_start(message.get(), 0);
    return message;
}

BusAnswer CtlBus::call(sd_bus_message* call, std::chrono::milliseconds limit) {
    BusAnswer answer;
    if (call == nullptr) {
        answer.errorMessage = "the call could not be made";
        return answer;
    }
    Pending pending;
    sd_bus_slot* rawSlot = nullptr;
    const auto timeoutUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    const int r = sd_bus_call_async(bus_.get(), &rawSlot, call, &takeReply, &pending, timeoutUs);
    const linux_platform::SdBusSlot slot(rawSlot);  // cancels the call when nothing came
    if (r < 0) {
        answer.errorMessage = std::strerror(-r);
        return answer;
    }
    switch (runUntil([&] { return pending.done; }, limit)) {
    case Wait::done: break;
    case Wait::timedOut:
        answer.timedOut = true;
        answer.errorMessage = "no answer in time";
        return answer;
    case Wait::failed:
        answer.errorMessage = "the connection to the session bus failed";
        return answer;
    }
    const sd_bus_error* error = sd_bus_message_get_error(pending.reply.get());
    if (error != nullptr) {
        answer.errorName = error->name != nullptr ? error->name : "";
        answer.errorMessage = error->message != nullptr ? error->message : answer.errorName;
        // sd-bus's own answer when the call's time ran out.
        answer.timedOut = answer.errorName == SD_BUS_ERROR_NO_REPLY;
        return answer;
    }
    answer.reply = std::move(pending.reply);
    return answer;
}

CtlBus::Wait CtlBus::step(std::chrono::steady_clock::time_point deadline) {
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) {
        return Wait::failed;
    }
    if (r > 0) {
        return Wait::done;  // more may be queued: process again before waiting
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
        return Wait::timedOut;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    return sd_bus_wait(bus_.get(), static_cast<uint64_t>(left)) >= 0 ? Wait::done : Wait::failed;
}

} // namespace lumenkey::ctl
