// lumenkeyctl: the command-line client of the running Lumenkey, over the
// session bus. Results go to standard output; messages to standard error.
// Exit status: 0 done, 1 failed (also: nothing runs, no bus), 2 bad usage.
#include "app/bus/BusNames.h"
#include "app/client/BusValues.h"
#include "app/client/CtlBus.h"
#include "app/client/CtlClient.h"
#include "app/client/CtlCommandLine.h"
#include "app/client/CtlKeyCommands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumenkey::ctl::BusAnswer;
using lumenkey::ctl::Client;
using lumenkey::ctl::CtlBus;
using lumenkey::ctl::CtlCommand;
using lumenkey::ctl::fail;
using lumenkey::ctl::PrintedValue;
using lumenkey::ctl::replyIs;
using lumenkey::ctl::unreadable;
using lumenkey::linux_platform::SdBusMessage;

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
    if (v.contains("ActiveProfile")) {
        std::printf("profile: %s\n", v["ActiveProfile"].text.empty() ? "none" : v["ActiveProfile"].text.c_str());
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
        const std::string where = "(" + v["mode"].text + ": " + v["label"].text + ")";
        const std::string range = line.hasChoices           ? "one of " + joined(line.choices, ", ")
                                  : v.count("minimum") == 0 ? where  // a map or a list
                                                            : v["minimum"].text + " to " + v["maximum"].text + " " + where;
        std::printf("%-28s %-18s %-18s %s\n", v["key"].text.c_str(), v["value"].text.c_str(), v["default"].text.c_str(),
                    range.c_str());
    }
    return unreadable(r) ? 1 : 0;
}

// A JSON object as a{sv}: strings, numbers and true/false as themselves.
int appendObject(sd_bus_message* call, const nlohmann::json& object) {
    int r = sd_bus_message_open_container(call, 'a', "{sv}");
    for (const auto& [name, value] : object.items()) {
        if (r >= 0) r = sd_bus_message_open_container(call, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
        if (value.is_string()) {
            if (r >= 0) r = sd_bus_message_append(call, "v", "s", value.get_ref<const std::string&>().c_str());
        } else if (value.is_boolean()) {
            if (r >= 0) r = sd_bus_message_append(call, "v", "b", static_cast<int>(value.get<bool>()));
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            if (r >= 0) r = sd_bus_message_append(call, "v", "x", value.get<int64_t>());
        } else if (value.is_number()) {
            if (r >= 0) r = sd_bus_message_append(call, "v", "d", value.get<double>());
        } else {
            const std::string text = value.dump();
            if (r >= 0) r = sd_bus_message_append(call, "v", "s", text.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(call);
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    return r;
}

// A map typed as a JSON object goes as a{sv}, a list of records typed as a
// JSON array of objects as aa{sv}; nullopt when `typed` is neither.
std::optional<int> appendStructured(sd_bus_message* call, const std::string& typed) {
    const auto json = nlohmann::json::parse(typed, nullptr, false);
    if (json.is_object()) {
        int r = sd_bus_message_open_container(call, 'v', "a{sv}");
        if (r >= 0) r = appendObject(call, json);
        if (r >= 0) r = sd_bus_message_close_container(call);
        return r;
    }
    if (json.is_array() && std::all_of(json.begin(), json.end(), [](const auto& e) { return e.is_object(); })) {
        int r = sd_bus_message_open_container(call, 'v', "aa{sv}");
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "a{sv}");
        for (const auto& record : json) {
            if (r >= 0) r = appendObject(call, record);
        }
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) r = sd_bus_message_close_container(call);
        return r;
    }
    return std::nullopt;
}

// Appends `typed` as the bus carries a value typed on the command line;
// `asText` tells whether it went as the text typed.
int appendTyped(sd_bus_message* call, const std::string& typed, bool& asText) {
    asText = false;
    if (!typed.empty() && (typed.front() == '{' || typed.front() == '[')) {
        if (const auto r = appendStructured(call, typed)) {
            return *r;
        }
    }
    const lumenkey::ctl::TypedValue value = lumenkey::ctl::typedValueOf(typed);
    switch (value.kind) {
    case lumenkey::ctl::TypedValue::Kind::integer: return sd_bus_message_append(call, "v", "x", int64_t{value.integer});
    case lumenkey::ctl::TypedValue::Kind::number: return sd_bus_message_append(call, "v", "d", value.number);
    case lumenkey::ctl::TypedValue::Kind::text: break;
    }
    asText = true;
    return sd_bus_message_append(call, "v", "s", value.text.c_str());
}

// A SetSetting call of `key` to `value`, typed as appendTyped types it or as
// the text typed.
SdBusMessage setSettingCall(Client& client, const std::string& key, const std::string& value, bool asText,
                            bool& sentAsText) {
    SdBusMessage call = client.newCall("SetSetting");
    sentAsText = asText;
    if (call && (sd_bus_message_append(call.get(), "s", key.c_str()) < 0 ||
                 (asText ? sd_bus_message_append(call.get(), "v", "s", value.c_str())
                         : appendTyped(call.get(), value, sentAsText)) < 0)) {
        call.reset();
    }
    return call;
}

// Sets `key` to `value` as typed. With `orAsText`, a value the program refuses
// as of the wrong type (a text setting given "7" or "{...}") goes again as the
// text typed: the program, not a list here, knows which settings take text. The
// program's first answer is said when the text is of the wrong type too.
int setSetting(Client& client, const std::string& key, const std::string& value, bool orAsText) {
    bool sentAsText = false;
    BusAnswer answer = client.ask(setSettingCall(client, key, value, false, sentAsText));
    if (orAsText && !sentAsText && answer.errorName == lumenkey::bus::kErrorWrongType) {
        BusAnswer asText = client.ask(setSettingCall(client, key, value, true, sentAsText));
        if (asText || asText.errorName != lumenkey::bus::kErrorWrongType) {
            answer = std::move(asText);
        }
    }
    return client.said(std::move(answer)) ? 0 : 1;
}

// A property of the program's interface, as a string or strings; nullopt
// (said) when it cannot be read.
template <typename T>
std::optional<T> readProperty(Client& client, const char* name) {
    SdBusMessage call = client.newCallOn("org.freedesktop.DBus.Properties", "Get");
    if (call) {
        (void)sd_bus_message_append(call.get(), "ss", lumenkey::bus::kInterface, name);
    }
    const SdBusMessage reply = client.send(call);
    if (!reply) {
        return std::nullopt;
    }
    T value{};
    int r = 0;
    if constexpr (std::is_same_v<T, std::string>) {
        const char* text = nullptr;
        r = sd_bus_message_read(reply.get(), "v", "s", &text);
        value = text != nullptr ? text : "";
    } else {
        r = sd_bus_message_enter_container(reply.get(), 'v', "as");
        char** strings = nullptr;
        if (r >= 0) {
            r = sd_bus_message_read_strv(reply.get(), &strings);
        }
        for (char** at = strings; at != nullptr && *at != nullptr; ++at) {
            value.emplace_back(*at);
            free(*at);
        }
        free(strings);
    }
    if (unreadable(r)) {
        return std::nullopt;
    }
    return value;
}

// A call with string arguments only ("s", "ss").
bool callWithNames(Client& client, const char* method, const std::vector<std::string>& names) {
    SdBusMessage call = client.newCall(method);
    for (const std::string& name : names) {
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", name.c_str());
        }
    }
    return static_cast<bool>(client.send(call));
}

int listProfiles(Client& client) {
    const SdBusMessage reply = client.call("ListProfiles");
    if (!reply || !replyIs(reply.get(), "as", "ListProfiles")) {
        return 1;
    }
    char** names = nullptr;
    if (unreadable(sd_bus_message_read_strv(reply.get(), &names))) {
        return 1;
    }
    std::vector<std::string> listed;
    for (char** at = names; at != nullptr && *at != nullptr; ++at) {
        listed.emplace_back(*at);
        free(*at);
    }
    free(names);
    const auto active = readProperty<std::string>(client, "ActiveProfile");
    const auto broken = readProperty<std::vector<std::string>>(client, "BrokenProfiles");
    if (!active || !broken) {
        return 1;
    }
    if (listed.empty()) {
        std::printf("no profiles saved (lumenkeyctl profile save NAME keeps the current lighting)\n");
    }
    for (const std::string& name : listed) {
        const bool isBroken = std::find(broken->begin(), broken->end(), name) != broken->end();
        std::printf("%s %s%s\n", name == *active ? "*" : " ", name.c_str(),
                    isBroken ? " (broken: its file does not parse; not used until saved again)" : "");
    }
    return 0;
}

int profileRules(Client& client) {
    const SdBusMessage reply = client.call("ListProfileRules");
    if (!reply || !replyIs(reply.get(), "a(ss)", "ListProfileRules")) {
        return 1;
    }
    int r = sd_bus_message_enter_container(reply.get(), 'a', "(ss)");
    const char* app = nullptr;
    const char* profile = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(reply.get(), "(ss)", &app, &profile)) > 0) {
        std::printf("%s\t%s\n", app, profile);
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(reply.get());
    }
    return unreadable(r) ? 1 : 0;
}

int profile(Client& client, const std::vector<std::string>& args) {
    const std::string& action = args[0];
    const std::vector<std::string> names(args.begin() + 1, args.end());
    if (action == "list") return listProfiles(client);
    if (action == "rules") return profileRules(client);
    if (action == "next") return client.call("UseNextProfile") ? 0 : 1;
    const char* method = action == "save"     ? "SaveProfile"
                         : action == "use"    ? "UseProfile"
                         : action == "delete" ? "DeleteProfile"
                         : action == "rename" ? "RenameProfile"
                         : action == "bind"   ? "BindProfile"
                                              : "UnbindProfile";
    return callWithNames(client, method, names) ? 0 : 1;
}

int run(const CtlCommand& command, Client& client) {
    const auto& args = command.arguments;
    switch (command.kind) {
    case CtlCommand::Kind::help:
    case CtlCommand::Kind::version: break;
    case CtlCommand::Kind::status: return status(client);
    // Start, Test Effect and Preferences start Lumenkey when it is not running
    // (the desktop entry's actions); the others answer "not running".
    case CtlCommand::Kind::start: return client.send(client.newStartingCall("Start")) ? 0 : 1;
    case CtlCommand::Kind::stop: return client.call("Stop") ? 0 : 1;
    case CtlCommand::Kind::test: return client.send(client.newStartingCall("TestEffect")) ? 0 : 1;
    case CtlCommand::Kind::background: return setSetting(client, "backgroundType", args[0], false);
    case CtlCommand::Kind::effect: return setSetting(client, "effectType", args[0], false);
    case CtlCommand::Kind::set: return setSetting(client, args[0], args[1], true);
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
    case CtlCommand::Kind::profile: return profile(client, args);
    case CtlCommand::Kind::preferences: {
        SdBusMessage call = client.newStartingCall("ShowPreferences");
        if (call) {
            (void)sd_bus_message_append(call.get(), "s", args.empty() ? "" : args[0].c_str());
        }
        return client.send(call) ? 0 : 1;
    }
    case CtlCommand::Kind::keysShow:
    case CtlCommand::Kind::keysSet:
    case CtlCommand::Kind::keysClear:
    case CtlCommand::Kind::keysNames:
    case CtlCommand::Kind::keysPaint:
    case CtlCommand::Kind::live: return lumenkey::ctl::runKeyCommand(command, client);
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
    if (parsed.command->kind == CtlCommand::Kind::keysNames) {
        return lumenkey::ctl::printKeyNames();
    }

    std::string problem;
    const std::unique_ptr<CtlBus> bus = CtlBus::openSession(problem);
    if (!bus) {
        fail("no session bus (" + problem + "); Lumenkey's controls need one");
        return 1;
    }
    Client client(*bus);
    const std::optional<bool> running = client.owned(lumenkey::bus::kServiceName, lumenkey::ctl::kBusAnswerTime);
    if (!running) {
        return 1;
    }
    // The commands that start Lumenkey go on: their call activates it, or says
    // it is not running where nothing can.
    const CtlCommand::Kind kind = parsed.command->kind;
    const bool starts = kind == CtlCommand::Kind::start || kind == CtlCommand::Kind::test ||
                        kind == CtlCommand::Kind::preferences;
    if (!*running && !starts) {
        client.failNotRunning();
        return 1;
    }
    return run(*parsed.command, client);
}
