#include "app/client/CtlKeyCommands.h"

#include "app/bus/BusNames.h"
#include "lowlevel/KeyTable.h"

#include <systemd/sd-event.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

namespace lumenkey::ctl {

namespace {

using linux_platform::SdBusMessage;

struct EventUnref {
    void operator()(sd_event* event) const { sd_event_unref(event); }
};
struct EventSourceUnref {
    void operator()(sd_event_source* source) const { sd_event_source_unref(source); }
};
using SdEvent = std::unique_ptr<sd_event, EventUnref>;
using SdEventSource = std::unique_ptr<sd_event_source, EventSourceUnref>;

// Appends a{ss}: every key with `color`.
int appendColors(sd_bus_message* call, const std::vector<std::string>& keys, const std::string& color) {
    int r = sd_bus_message_open_container(call, 'a', "{ss}");
    for (const std::string& key : keys) {
        if (r >= 0) r = sd_bus_message_append(call, "{ss}", key.c_str(), color.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(call);
}

int setKeyColors(Client& client, const std::vector<std::string>& keys, const std::string& color) {
    SdBusMessage call = client.newCall("SetKeyColors");
    if (call && appendColors(call.get(), keys, color) < 0) {
        call.reset();
    }
    return client.send(call) ? 0 : 1;
}

int showKeyColors(Client& client) {
    const SdBusMessage reply = client.call("GetKeyColors");
    if (!reply || !replyIs(reply.get(), "a{ss}", "GetKeyColors")) {
        return 1;
    }
    int r = sd_bus_message_enter_container(reply.get(), 'a', "{ss}");
    const char* name = nullptr;
    const char* color = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(reply.get(), "{ss}", &name, &color)) > 0) {
        std::printf("%-12s %s\n", name, color);
    }
    return unreadable(r) ? 1 : 0;
}

// Holds the live colours until a quit signal, `seconds` (when given) or the
// program leaving the bus; then clears them.
class LiveHold {
public:
    explicit LiveHold(Client& client) : client_(client) {}

    int run(const std::vector<std::string>& keys, const std::string& color, std::optional<double> seconds) {
        // Taken by the loop, not by the default action that would end us at once.
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&signals, signal);
        }
        sd_event* raw = nullptr;
        if (sigprocmask(SIG_BLOCK, &signals, nullptr) < 0 || sd_event_new(&raw) < 0) {
            fail("cannot wait for Ctrl+C");
            return 1;
        }
        event_.reset(raw);
        std::vector<SdEventSource> sources;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sd_event_source* source = nullptr;
            if (sd_event_add_signal(event_.get(), &source, signal, &LiveHold::stop, this) < 0) {
                fail("cannot wait for Ctrl+C");
                return 1;
            }
            sources.emplace_back(source);
        }
        sd_bus* bus = client_.bus().get();
        sd_bus_slot* rawSlot = nullptr;
        const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                                             "arg0='") +
                                 bus::kServiceName + "',arg2=''";
        if (sd_bus_add_match(bus, &rawSlot, rule.c_str(), &LiveHold::programLeft, this) < 0) {
            fail("cannot follow Lumenkey on the bus");
            return 1;
        }
        const linux_platform::SdBusSlot match(rawSlot);

        SdBusMessage call = client_.newCall("SetLiveColors");
        if (call && (appendColors(call.get(), keys, color) < 0 ||
                     sd_bus_message_append(call.get(), "d", seconds.value_or(0.0)) < 0)) {
            call.reset();
        }
        if (!client_.send(call)) {
            return 1;
        }
        if (seconds) {
            sd_event_source* timer = nullptr;
            const uint64_t microseconds = *seconds >= 1e12 ? UINT64_MAX - 1 : static_cast<uint64_t>(*seconds * 1e6);
            if (sd_event_add_time_relative(event_.get(), &timer, CLOCK_MONOTONIC, microseconds, 0, &LiveHold::timeUp,
                                           this) < 0) {
                fail("cannot keep the time");
                return 1;
            }
            sources.emplace_back(timer);
        }
        // The loop's end is not the connection's: the colours are cleared after it.
        (void)sd_bus_set_close_on_exit(bus, 0);
        if (sd_bus_attach_event(bus, event_.get(), SD_EVENT_PRIORITY_NORMAL) < 0) {
            fail("cannot wait on the session bus");
            return 1;
        }
        const int r = sd_event_loop(event_.get());
        (void)sd_bus_detach_event(bus);
        if (r < 0) {
            fail("the session bus failed while the colours were held");
            return 1;
        }
        if (programLeft_) {
            fail("Lumenkey ended; its live colours went with it");
            return 1;
        }
        // Cleared before the connection closes: the colours go at the next frame.
        return client_.call("ClearLiveColors") ? 0 : 1;
    }

private:
    static int stop(sd_event_source* source, const struct signalfd_siginfo* /*info*/, void* /*userdata*/) {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }
    static int timeUp(sd_event_source* source, uint64_t /*usec*/, void* /*userdata*/) {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }
    static int programLeft(sd_bus_message* /*message*/, void* userdata, sd_bus_error* /*error*/) {
        auto* self = static_cast<LiveHold*>(userdata);
        self->programLeft_ = true;
        return sd_event_exit(self->event_.get(), 0);
    }

    Client& client_;
    SdEvent event_;
    bool programLeft_ = false;
};

} // namespace

int runKeyCommand(const CtlCommand& command, Client& client) {
    const auto& args = command.arguments;
    switch (command.kind) {
    case CtlCommand::Kind::keysShow: return showKeyColors(client);
    case CtlCommand::Kind::keysSet: return setKeyColors(client, {args.begin() + 1, args.end()}, args[0]);
    case CtlCommand::Kind::keysClear:
        return args.empty() ? (client.call("ClearKeyColors") ? 0 : 1) : setKeyColors(client, args, "");
    case CtlCommand::Kind::keysPaint: {
        SdBusMessage call = client.newCall("ShowPreferences");
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", "keys");
        }
        return client.send(call) ? 0 : 1;
    }
    case CtlCommand::Kind::live: {
        LiveHold hold(client);
        return hold.run({args.begin() + 1, args.end()}, args[0], command.forSeconds);
    }
    default: break;
    }
    return 2;
}

int printKeyNames() {
    std::printf("%-12s %-8s %s\n", "KEY", "LEGEND", "GROUP");
    for (const KeyDefinition& key : kKeyTable) {
        if (!key.placed()) {
            continue;
        }
        std::string_view group = "-";
        for (const KeyGroupName& entry : kKeyGroupNames) {
            if (entry.group == key.group) {
                group = entry.name;
            }
        }
        const std::string name(key.name);
        const std::string legend(key.legend.empty() ? "Space" : key.legend);
        std::printf("%-12s %-8s %.*s\n", name.c_str(), legend.c_str(), static_cast<int>(group.size()), group.data());
    }
    return 0;
}

} // namespace lumenkey::ctl
