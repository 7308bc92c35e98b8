/*
 * Plays logind for a test by running the dbusmock template as a child process and steering it over
 * a separate connection to the same bus. The constructor starts the child, connects, and then
 * polls until the logind name has an owner; only then is ready_ set, and the other methods rely on
 * that. State changes go through setProperty, through the mock's own control interface, or through
 * a session method. Several failures leave their text in problem_.
 */
#include "tests/support/LogindMock.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace lumenkey::testing {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

std::string sessionPath(const std::string& id) { return "/org/freedesktop/login1/session/" + id; }

} // namespace

LogindMock::LogindMock(const std::string& address) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops an inherited address so that the one added below is the only entry. 24 is the
        // length of the name with its equals sign, so a longer variable name that merely starts
        // alike is kept.
        if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    ChildOptions options;
    options.environment = std::move(env);
    options.standardOutput = "/dev/null";
    // The Debian interpreter, where python3-dbusmock is installed.
    mock_ = ChildProcess({LUMENKEY_SYSTEM_PYTHON, "-m", "dbusmock", "--template", "logind"}, options);
    if (!mock_.started()) {
        problem_ = "cannot start python3-dbusmock";
    }

    // Each step runs only if the one before it succeeded, so r keeps the first error. The address
    // and the bus-client flag must be set before the start; the flag makes sd-bus say Hello and
    // receive a unique name, which a message bus requires before other calls.
    int r = sd_bus_new(&bus_);
    if (r >= 0) {
        r = sd_bus_set_address(bus_, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus_, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus_);
    }
    if (r < 0) {
        problem_ = std::string("cannot connect to the test bus: ") + std::strerror(-r);
        return;
    }
    // The mock takes its name once Python has loaded; wait for it with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Skipped when the child did not start, so the problem noted above stands.
    while (mock_.started() && std::chrono::steady_clock::now() < deadline) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Stays 0 when the call fails, so a failed question counts as "not yet" and is asked
        // again.
        int owned = 0;
        r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", kLogind);
        if (r >= 0) {
            sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (owned != 0) {
            ready_ = true;
            return;
        }
        // Asked after the name check, so a child that died early ends the wait at once instead of
        // using up the 30 s.
        if (mock_.ended()) {
            problem_ = "python3-dbusmock ended at start (is python3-dbusmock installed?)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Keeps the more exact message when the child never started.
    if (problem_.empty()) {
        problem_ = "python3-dbusmock did not take its name within 30 s";
    }
}

LogindMock::~LogindMock() {
    // Accepts a null bus, so this also works when sd_bus_new failed.
    sd_bus_flush_close_unref(bus_);
    mock_.stop(SIGTERM);
}

std::string LogindMock::addSession(const std::string& id, const std::string& seat, uint32_t uid, bool active) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string user = "user" + std::to_string(uid);
    // Booleans travel through sd-bus varargs as int, hence 1 or 0. Uid 1000 is given the user name
    // "user1000".
    const int r = sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", kMock, "AddSession", &error, &reply,
                                     "ssusb", id.c_str(), seat.c_str(), uid, user.c_str(), active ? 1 : 0);
    const char* path = nullptr;
    std::string result;
    if (r >= 0 && sd_bus_message_read(reply, "s", &path) >= 0 && path != nullptr) {
        // The path points into the reply, so it is copied before the reply is released.
        result = path;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

bool LogindMock::setLocked(const std::string& id, bool locked) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, kLogind, sessionPath(id).c_str(), kSession, "SetLockedHint", &error,
                                     nullptr, "b", locked ? 1 : 0);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool LogindMock::setProperty(const std::string& path, const char* interface, const char* name,
                                  const char* type, const std::string& first, bool flag) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = 0;
    // The mock's Set emits PropertiesChanged as logind does (its UpdateProperties
    // cannot carry a struct).
    if (std::strcmp(type, "b") == 0) {
        // In "ssv" the variant takes its own type string first and then the value. The type picks
        // the argument used: "b" sends flag, "s" sends first, and anything else is sent as an id
        // with its path.
        r = sd_bus_call_method(bus_, kLogind, path.c_str(), kProperties, "Set", &error, nullptr, "ssv", interface,
                               name, "b", flag ? 1 : 0);
    } else if (std::strcmp(type, "s") == 0) {
        r = sd_bus_call_method(bus_, kLogind, path.c_str(), kProperties, "Set", &error, nullptr, "ssv", interface,
                               name, "s", first.c_str());
    } else {
        // (so): an id and its object path.
        const std::string object = first.empty() ? "/" : sessionPath(first);
        // D-Bus has no empty object path, so an empty id goes out as ("", "/"), while id "3" goes
        // out with "/org/freedesktop/login1/session/3".
        r = sd_bus_call_method(bus_, kLogind, path.c_str(), kProperties, "Set", &error, nullptr, "ssv", interface,
                               name, "(so)", first.c_str(), object.c_str());
    }
    if (r < 0) {
        // The message belongs to the error and must be copied before the free below. sd-bus
        // returns negative errno values, so r is negated for strerror.
        problem_ = std::string("setting ") + name + ": " + (error.message != nullptr ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
    return r >= 0;
}

bool LogindMock::setIdle(const std::string& id, bool idle) {
    // The template's SetIdleHint stores nothing; set the property as logind would.
    return setProperty(sessionPath(id), kSession, "IdleHint", "b", {}, idle);
}

bool LogindMock::switchSeat(const std::string& seat, const std::string& from, const std::string& to) {
    // The old session goes inactive before the new one becomes active, so the two are never both
    // active during the switch. The first failure stops the chain, and changes already made stay.
    return setProperty("/org/freedesktop/login1/seat/" + seat, "org.freedesktop.login1.Seat", "ActiveSession",
                            "(so)", to, false) &&
           setProperty(sessionPath(from), kSession, "Active", "b", {}, false) &&
           setProperty(sessionPath(to), kSession, "Active", "b", {}, true);
}

bool LogindMock::setUserDisplay(uint32_t uid, const std::string& id) {
    // The template's GetUser cannot join a number to the path; give it one that can.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The five strings are interface, method, input signature, output signature and the Python
    // body. For uid 1000 the new GetUser answers "/org/freedesktop/login1/user/1000", the same
    // path whose Display is set below.
    const int r = sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", kMock, "AddMethod", &error, nullptr,
                                     "sssss", "org.freedesktop.login1.Manager", "GetUser", "u", "o",
                                     "ret = '/org/freedesktop/login1/user/%u' % args[0]");
    if (r < 0) {
        problem_ = std::string("replacing GetUser: ") + (error.message != nullptr ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
    return r >= 0 && setProperty("/org/freedesktop/login1/user/" + std::to_string(uid), "org.freedesktop.login1.User",
                            "Display", "(so)", id, false);
}

bool LogindMock::check(int result, sd_bus_error& error, const char* what) {
    if (result < 0) {
        problem_ = std::string(what) + ": " + (error.message != nullptr ? error.message : std::strerror(-result));
    }
    // Frees the caller's error on success and failure alike, so callers must not use its message
    // afterwards.
    sd_bus_error_free(&error);
    return result >= 0;
}

bool LogindMock::setState(const std::string& id, const std::string& state) {
    return setProperty(sessionPath(id), kSession, "State", "s", state, false);
}

bool LogindMock::announceRemoved(const std::string& id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string path = sessionPath(id);
    // The array of variants is passed as a count and then a type and value for each entry: here 2,
    // the id as "s" and the path as "o". This only emits the signal; it does not ask the mock to
    // drop the session.
    const int r = sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", kMock, "EmitSignal", &error, nullptr,
                                     "sssav", "org.freedesktop.login1.Manager", "SessionRemoved", "so", 2, "s",
                                     id.c_str(), "o", path.c_str());
    return check(r, error, "SessionRemoved");
}

bool LogindMock::announceShutdown(bool starting) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The same layout with one entry, a boolean: true announces that shutdown begins, false that
    // it is over or called off.
    const int r = sd_bus_call_method(bus_, kLogind, "/org/freedesktop/login1", kMock, "EmitSignal", &error, nullptr,
                                     "sssav", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", 1, "b",
                                     starting ? 1 : 0);
    return check(r, error, "PrepareForShutdown");
}

} // namespace lumenkey::testing
