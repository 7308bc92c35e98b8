// lumenkeyctl: the command-line client of the running Lumenkey, over the
// session bus. Results go to standard output; messages to standard error.
// Exit status: 0 done, 1 failed (also: nothing runs, no bus), 2 bad usage.
#include "app/bus/BusNames.h"
#include "app/client/BusValues.h"
#include "app/client/CtlBus.h"
#include "app/client/CtlCommandLine.h"

#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumenkey::ctl::BusAnswer;
using lumenkey::ctl::CtlBus;
using lumenkey::ctl::CtlCommand;
using lumenkey::ctl::PrintedValue;
using lumenkey::linux_platform::SdBusMessage;

constexpr std::chrono::milliseconds kCallTimeout{10000};
// A session bus that takes the connection but does not answer is given up on
// after this long: the connection's start and the first question.
constexpr std::chrono::seconds kBusAnswerTime{5};
// `quit` returns once the program has ended (its keyboard handed back).
constexpr std::chrono::milliseconds kQuitWait{10000};

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

void fail(const std::string& message) { std::fprintf(stderr, "lumenkeyctl: %s\n", message.c_str()); }

// Whether `reply` carries arguments of the D-Bus signature `expected`; says so
// when not. Lumenkey answers so; anything else on the bus under its name may not.
bool replyIs(sd_bus_message* reply, const char* expected, const char* what) {
    const std::string signature = lumenkey::ctl::argumentsSignature(reply);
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

class Client {
public:
    explicit Client(CtlBus& bus) : bus_(bus) {}

    // Whether the program's name has an owner; nullopt (said) when the bus
    // does not answer within `limit`.
    std::optional<bool> owned(const char* name, std::chrono::milliseconds limit) {
        SdBusMessage call = bus_.newCall(kBusService, kBusPath, kBusService, "NameHasOwner");
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", name);
        }
        const BusAnswer answer = bus_.call(call.get(), limit);
        if (answer.timedOut) {
            fail("the session bus does not answer (waited " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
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

    // Says that nothing takes commands: no Lumenkey, or only a preview.
    void failNotRunning() {
        if (owned(lumenkey::bus::kPreviewServiceName, kCallTimeout).value_or(false)) {
            fail("only the Lumenkey preview (lumenkey --virtual-keyboard) is running, and it takes no commands; "
                 "start Lumenkey itself to control it");
        } else {
            fail("Lumenkey is not running");
        }
    }

    SdBusMessage newCallOn(const char* interface, const char* method) {
        return bus_.newCall(lumenkey::bus::kServiceName, lumenkey::bus::kObjectPath, interface, method);
    }
    SdBusMessage newCall(const char* method) { return newCallOn(lumenkey::bus::kInterface, method); }

    // Sends a call made with newCall; on a D-Bus error says it and returns null.
    SdBusMessage send(const SdBusMessage& call) {
        BusAnswer answer = bus_.call(call.get(), kCallTimeout);
        if (answer) {
            return std::move(answer.reply);
        }
        if (answer.errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            answer.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            failNotRunning();
        } else if (answer.timedOut) {
            fail("Lumenkey did not answer within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCallTimeout).count()) + " seconds");
        } else {
            fail(forTheCommandLine(answer));
        }
        return nullptr;
    }

    // A call without arguments.
    SdBusMessage call(const char* method) { return send(newCall(method)); }

    bool waitUntilGone() {
        bool gone = false;
        sd_bus_slot* raw = nullptr;
        const std::string rule = std::string("type='signal',sender='") + kBusService +
                                 "',member='NameOwnerChanged',arg0='" + lumenkey::bus::kServiceName + "'";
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
        const lumenkey::linux_platform::SdBusSlot match(raw);
        if (r < 0) {
            return false;
        }
        // Asked once the match is in place: an end before it is seen here.
        const std::optional<bool> running = owned(lumenkey::bus::kServiceName, kCallTimeout);
        if (!running) {
            return false;
        }
        return !*running || bus_.runUntil([&] { return gone; }, kQuitWait) == CtlBus::Wait::done;
    }

    CtlBus& bus() { return bus_; }

private:
    // The program's message, with its pointer for bus callers turned into the
    // command that does the same here.
    static std::string forTheCommandLine(const BusAnswer& answer) {
        std::string message = answer.errorMessage;
        const std::string forBusCallers = "; ListSettings lists them";
        if (answer.errorName == lumenkey::bus::kErrorUnknownSetting && message.size() >= forBusCallers.size() &&
            message.compare(message.size() - forBusCallers.size(), forBusCallers.size(), forBusCallers) == 0) {
            message.replace(message.size() - forBusCallers.size(), forBusCallers.size(),
                            "; 'lumenkeyctl list' lists them");
        }
        return message;
    }

    CtlBus& bus_;
};

struct StatusValues {
    std::map<std::string, PrintedValue> values;
    std::string devicesSignature;
    std::vector<std::string> devices;
};

int readStatus(sd_bus_message* reply, StatusValues& status) {
    return lumenkey::ctl::readDictionary(reply, [&](const std::string& key) {
        if (key != "Devices") {
            return lumenkey::ctl::readPrinted(reply, status.values[key]);
        }
        status.devicesSignature = lumenkey::ctl::variantContents(reply);
        if (status.devicesSignature != "a(qs)") {
            return 0;
        }
        int r = sd_bus_message_enter_container(reply, 'v', "a(qs)");
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(qs)");
        uint16_t productId = 0;
        const char* name = nullptr;
        while (r >= 0 && (r = sd_bus_message_read(reply, "(qs)", &productId, &name)) > 0) {
            char line[32];
            std::snprintf(line, sizeof line, " (1532:%04x)", productId);
            status.devices.push_back(std::string(name != nullptr ? name : "") + line);
        }
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        return r;
    });
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

int status(Client& client) {
    SdBusMessage call = client.newCallOn("org.freedesktop.DBus.Properties", "GetAll");
    if (call) {
        (void)sd_bus_message_append(call.get(), "s", lumenkey::bus::kInterface);
    }
    const SdBusMessage reply = client.send(call);
    if (!reply || !replyIs(reply.get(), "a{sv}", "GetAll")) {
        return 1;
    }
    StatusValues status;
    if (unreadable(readStatus(reply.get(), status))) {
        return 1;
    }
    if (status.devicesSignature != "a(qs)") {
        fail("unexpected Devices property: type '" + status.devicesSignature + "', expected 'a(qs)'");
        return 1;
    }
    auto& v = status.values;
    std::printf("state: %s\n", v["State"].text.c_str());
    std::printf("message: %s\n", v["StatusMessage"].text.c_str());
    std::printf("background: %s\n", v["Background"].text.c_str());
    std::printf("effect: %s\n", v["Effect"].text.c_str());
    // Only a program that knows the property says it; an older one has none.
    if (v.contains("Away")) {
        std::printf("presence: %s\n", v["Away"].truth ? "away" : "here");
    }
    std::printf("devices: %s\n", status.devices.empty() ? "none" : joined(status.devices, ", ").c_str());
    std::printf("key capture: whole session heard %s, keyboard event nodes %s, key presses arriving %s\n",
                v["AccessibilityGranted"].truth ? "yes" : "no",
                v["InputMonitoringGranted"].truth ? "readable" : "not readable",
                v["ReceivingKeyPresses"].text.c_str());
    return 0;
}

// One ListSettings entry as the list shows it.
struct SettingLine {
    std::map<std::string, PrintedValue> values;
    std::string choicesSignature;
    std::vector<std::string> choices;
    bool hasChoices = false;
};

int readSetting(sd_bus_message* reply, SettingLine& line) {
    return lumenkey::ctl::readDictionary(reply, [&](const std::string& key) {
        if (key != "choices") {
            return lumenkey::ctl::readPrinted(reply, line.values[key]);
        }
        line.hasChoices = true;
        line.choicesSignature = lumenkey::ctl::variantContents(reply);
        if (line.choicesSignature != "as") {
            return 0;
        }
        int r = sd_bus_message_enter_container(reply, 'v', "as");
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "s");
        const char* choice = nullptr;
        while (r >= 0 && (r = sd_bus_message_read_basic(reply, 's', &choice)) > 0) {
            line.choices.emplace_back(choice != nullptr ? choice : "");
        }
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        return r;
    });
}

int list(Client& client) {
    const SdBusMessage reply = client.call("ListSettings");
    if (!reply || !replyIs(reply.get(), "aa{sv}", "ListSettings")) {
        return 1;
    }
    std::printf("%-28s %-18s %-18s %s\n", "KEY", "VALUE", "DEFAULT", "RANGE");
    int r = sd_bus_message_enter_container(reply.get(), 'a', "a{sv}");
    while (r >= 0) {
        r = sd_bus_message_at_end(reply.get(), false);
        if (r != 0) {
            break;
        }
        SettingLine line;
        r = readSetting(reply.get(), line);
        if (r < 0) {
            break;
        }
        if (line.hasChoices && line.choicesSignature != "as") {
            fail("unexpected choices of a setting: type '" + line.choicesSignature + "', expected 'as'");
            return 1;
        }
        auto& v = line.values;
        const std::string range = line.hasChoices ? "one of " + joined(line.choices, ", ")
                                                  : v["minimum"].text + " to " + v["maximum"].text + " (" +
                                                        v["mode"].text + ": " + v["label"].text + ")";
        std::printf("%-28s %-18s %-18s %s\n", v["key"].text.c_str(), v["value"].text.c_str(), v["default"].text.c_str(),
                    range.c_str());
    }
    return unreadable(r) ? 1 : 0;
}

// Appends `typed` as the bus carries a value typed on the command line.
int appendTyped(sd_bus_message* call, const std::string& typed) {
    const lumenkey::ctl::TypedValue value = lumenkey::ctl::typedValueOf(typed);
    switch (value.kind) {
    case lumenkey::ctl::TypedValue::Kind::integer: return sd_bus_message_append(call, "v", "x", int64_t{value.integer});
    case lumenkey::ctl::TypedValue::Kind::number: return sd_bus_message_append(call, "v", "d", value.number);
    case lumenkey::ctl::TypedValue::Kind::text: break;
    }
    return sd_bus_message_append(call, "v", "s", value.text.c_str());
}

int setSetting(Client& client, const std::string& key, const std::string& value, bool asText) {
    SdBusMessage call = client.newCall("SetSetting");
    if (call && (sd_bus_message_append(call.get(), "s", key.c_str()) < 0 ||
                 (asText ? sd_bus_message_append(call.get(), "v", "s", value.c_str())
                         : appendTyped(call.get(), value)) < 0)) {
        call.reset();
    }
    return client.send(call) ? 0 : 1;
}

int run(const CtlCommand& command, Client& client) {
    const auto& args = command.arguments;
    switch (command.kind) {
    case CtlCommand::Kind::help:
    case CtlCommand::Kind::version: break;
    case CtlCommand::Kind::status: return status(client);
    case CtlCommand::Kind::start: return client.call("Start") ? 0 : 1;
    case CtlCommand::Kind::stop: return client.call("Stop") ? 0 : 1;
    case CtlCommand::Kind::test: return client.call("TestEffect") ? 0 : 1;
    case CtlCommand::Kind::background: return setSetting(client, "backgroundType", args[0], false);
    case CtlCommand::Kind::effect: return setSetting(client, "effectType", args[0], false);
    case CtlCommand::Kind::set: {
        // The key decides the type: a selection takes the text as typed.
        const bool selection = args[0] == "backgroundType" || args[0] == "effectType" || args[0] == "whenAway";
        return setSetting(client, args[0], args[1], selection);
    }
    case CtlCommand::Kind::get: {
        SdBusMessage call = client.newCall("GetSetting");
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", args[0].c_str());
        }
        const SdBusMessage reply = client.send(call);
        if (!reply || !replyIs(reply.get(), "v", "GetSetting")) {
            return 1;
        }
        PrintedValue value;
        if (unreadable(lumenkey::ctl::readPrinted(reply.get(), value))) {
            return 1;
        }
        std::printf("%s\n", value.text.c_str());
        return 0;
    }
    case CtlCommand::Kind::list: return list(client);
    case CtlCommand::Kind::preferences: {
        SdBusMessage call = client.newCall("ShowPreferences");
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", args.empty() ? "" : args[0].c_str());
        }
        return client.send(call) ? 0 : 1;
    }
    case CtlCommand::Kind::quit:
        if (!client.call("Quit")) {
            return 1;
        }
        if (!client.waitUntilGone()) {
            fail("Lumenkey was asked to quit but is still running");
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const lumenkey::ctl::CtlParse parsed = lumenkey::ctl::parseCtlArguments(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "lumenkeyctl: %s\nTry 'lumenkeyctl --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.command->kind == CtlCommand::Kind::help) {
        std::fputs(lumenkey::ctl::ctlUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.command->kind == CtlCommand::Kind::version) {
        std::puts("lumenkeyctl " LUMENKEY_VERSION);
        return 0;
    }

    std::string problem;
    const std::unique_ptr<CtlBus> bus = CtlBus::openSession(problem);
    if (!bus) {
        fail("no session bus (" + problem + "); Lumenkey's controls need one");
        return 1;
    }
    Client client(*bus);
    const std::optional<bool> running = client.owned(lumenkey::bus::kServiceName, kBusAnswerTime);
    if (!running) {
        return 1;
    }
    if (!*running) {
        client.failNotRunning();
        return 1;
    }
    return run(*parsed.command, client);
}
