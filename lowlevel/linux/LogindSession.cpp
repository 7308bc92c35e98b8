#include "lowlevel/linux/LogindSession.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumenkey::linux_input {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kSeat = "org.freedesktop.login1.Seat";
constexpr const char* kUser = "org.freedesktop.login1.User";
constexpr const char* kNoObject = "/";
// logind answers at once; a system bus that does not must not hold up start-up.
constexpr uint64_t kCallTimeoutMicroseconds = 2'000'000;

using Message = linux_platform::SdBusMessage;

// One call's error: the bus's own, or the errno the call failed with.
class CallError {
public:
    sd_bus_error* get() { return error_.get(); }
    void setResult(int result) { result_ = result; }
    // logind itself is not on the bus (as opposed to not knowing the session).
    bool noLogind() const {
        return error_.has(SD_BUS_ERROR_SERVICE_UNKNOWN) || error_.has(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
               error_.has(SD_BUS_ERROR_NO_REPLY) || result_ == -ETIMEDOUT;
    }
    std::string text() const {
        if (*error_.message() != '\0') {
            return error_.message();
        }
        return std::strerror(result_ < 0 ? -result_ : EIO);
    }

private:
    linux_platform::SdBusError error_;
    int result_ = 0;
};

// A Manager method that answers one object path; empty on failure.
template <typename Argument>
std::string managerPath(sd_bus* bus, const char* method, const char* signature, Argument argument, CallError& error) {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, kLogind, kManagerPath, kManager, method, error.get(), &raw, signature, argument);
    Message reply(raw);
    error.setResult(r);
    const char* path = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) {
        return {};
    }
    return path;
}

// An (so) property: an id and the object path of a session or seat.
std::string pathProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name,
                         CallError& error) {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_get_property(bus, kLogind, path.c_str(), interface, name, error.get(), &raw, "(so)");
    Message reply(raw);
    error.setResult(r);
    const char* id = nullptr;
    const char* object = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "(so)", &id, &object) < 0 || object == nullptr) {
        return {};
    }
    return object;
}

bool boolProperty(sd_bus* bus, const std::string& path, const char* name, bool fallback) {
    CallError error;
    int value = 0;
    const int r = sd_bus_get_property_trivial(bus, kLogind, path.c_str(), kSession, name, error.get(), 'b', &value);
    return r < 0 ? fallback : value != 0;
}

std::string sessionIdOf(sd_bus* bus, const std::string& path) {
    CallError error;
    char* id = nullptr;
    if (sd_bus_get_property_string(bus, kLogind, path.c_str(), kSession, "Id", error.get(), &id) < 0 || id == nullptr) {
        return path;
    }
    std::string result(id);
    std::free(id);
    return result;
}

} // namespace

LogindSessionLookup findLogindSession() {
    LogindSessionLookup lookup;
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_system(&raw);
    lookup.bus.reset(raw);
    if (opened < 0) {
        lookup.bus.reset();
        lookup.problem = std::string("no system bus (") + std::strerror(-opened) + ")";
        return lookup;
    }
    sd_bus* bus = lookup.bus.get();
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);

    // Each call has an error of its own: sd-bus refuses to fill one twice.
    CallError byId;
    CallError byProcess;
    CallError byUser;
    CallError display;
    CallError* last = &byId;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id != nullptr && *id != '\0') {
        lookup.sessionPath = managerPath(bus, "GetSession", "s", id, byId);
    }
    if (lookup.sessionPath.empty() && !last->noLogind()) {
        last = &byProcess;
        lookup.sessionPath = managerPath(bus, "GetSessionByPID", "u", static_cast<uint32_t>(getpid()), byProcess);
    }
    if (lookup.sessionPath.empty() && !last->noLogind()) {
        // A user service runs outside every session: follow the user's display session.
        last = &byUser;
        const std::string user = managerPath(bus, "GetUser", "u", static_cast<uint32_t>(getuid()), byUser);
        if (!user.empty()) {
            last = &display;
            lookup.sessionPath = pathProperty(bus, user, kUser, "Display", display);
            if (lookup.sessionPath == kNoObject) {
                lookup.sessionPath.clear();
            }
        }
    }
    if (lookup.sessionPath.empty()) {
        lookup.problem = last->noLogind() ? "no logind on the system bus (" + last->text() + ")"
                                          : "no logind session found for this program (" + last->text() + ")";
        return lookup;
    }
    lookup.sessionId = sessionIdOf(bus, lookup.sessionPath);
    return lookup;
}

LogindSessionGate::LogindSessionGate(MainQueue& mainQueue, Logger& logger) : mainQueue_(mainQueue), logger_(logger) {}

LogindSessionGate::~LogindSessionGate() {
    watch_.reset();
    sessionSlot_.reset();
    seatSlot_.reset();
    bus_.reset();
}

void LogindSessionGate::follow() {
    if (following_) {
        return;
    }
    following_ = true;
    LogindSessionLookup lookup = findLogindSession();
    if (!lookup.bus || lookup.sessionPath.empty()) {
        logger_.log("Lumenkey: " + lookup.problem +
                    ": key presses typed at a lock screen or in another session will light keys");
        return;
    }
    bus_ = std::move(lookup.bus);
    sessionPath_ = lookup.sessionPath;
    if (!readInitialState()) {
        bus_.reset();
        sessionSlot_.reset();
        seatSlot_.reset();
        return;
    }
    watch_ = mainQueue_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { processBus(); });
    logger_.log("Lumenkey: following logind session " + lookup.sessionId +
                ": key presses light no key while it is locked or another session has the seat");
    update();
    // The calls above may have read signals into the connection's queue, where
    // the fd no longer shows them.
    processBus();
}

bool LogindSessionGate::readInitialState() {
    // Listening first, so that no change between the reads and the match is missed.
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_match_signal(bus_.get(), &slot, kLogind, sessionPath_.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", &LogindSessionGate::onPropertiesChanged, this);
    sessionSlot_.reset(slot);
    if (r < 0) {
        logger_.log(std::string("Lumenkey: cannot follow the logind session (") + std::strerror(-r) +
                    "): key presses typed at a lock screen or in another session will light keys");
        return false;
    }
    CallError seatError;
    seatPath_ = pathProperty(bus_.get(), sessionPath_, kSession, "Seat", seatError);
    if (seatPath_ == kNoObject) {
        seatPath_.clear();  // a session without a seat (ssh): logind calls it active
    }
    if (!seatPath_.empty()) {
        slot = nullptr;
        r = sd_bus_match_signal(bus_.get(), &slot, kLogind, seatPath_.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", &LogindSessionGate::onPropertiesChanged, this);
        seatSlot_.reset(slot);
        CallError activeError;
        if (r >= 0) {
            seatActive_ = pathProperty(bus_.get(), seatPath_, kSeat, "ActiveSession", activeError) == sessionPath_;
        }
    }
    active_ = boolProperty(bus_.get(), sessionPath_, "Active", true);
    locked_ = boolProperty(bus_.get(), sessionPath_, "LockedHint", false);  // logind before 230 has none
    return true;
}

int LogindSessionGate::onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* gate = static_cast<LogindSessionGate*>(self);
    const char* path = sd_bus_message_get_path(message);
    const bool session = path != nullptr && gate->sessionPath_ == path;
    const bool seat = path != nullptr && !gate->seatPath_.empty() && gate->seatPath_ == path;
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
        return 0;
    }
    const bool sessionInterface = session && std::strcmp(interface, kSession) == 0;
    const bool seatInterface = seat && std::strcmp(interface, kSeat) == 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) {
            return 0;
        }
        int value = 0;
        const char* id = nullptr;
        const char* object = nullptr;
        if (sessionInterface && std::strcmp(name, "Active") == 0 &&
            sd_bus_message_read(message, "v", "b", &value) >= 0) {
            gate->active_ = value != 0;
        } else if (sessionInterface && std::strcmp(name, "LockedHint") == 0 &&
                   sd_bus_message_read(message, "v", "b", &value) >= 0) {
            gate->locked_ = value != 0;
        } else if (seatInterface && std::strcmp(name, "ActiveSession") == 0 &&
                   sd_bus_message_read(message, "v", "(so)", &id, &object) >= 0) {
            gate->seatActive_ = object != nullptr && gate->sessionPath_ == object;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        if (sd_bus_message_exit_container(message) < 0) {
            return 0;
        }
    }
    gate->update();
    return 0;
}

void LogindSessionGate::processBus() {
    if (!bus_ || lost_) {
        return;
    }
    for (;;) {
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0) {
            dropBus(std::strerror(-r));
            return;
        }
        if (r == 0) {
            return;
        }
    }
}

void LogindSessionGate::dropBus(const std::string& why) {
    logger_.log("Lumenkey: lost the system bus (" + why +
                "): key presses typed at a lock screen or in another session will light keys");
    lost_ = true;
    mayShow_ = true;
    // The watch is running this very call: let it go on a later turn of the loop.
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive] {
        if (alive.lock()) {
            watch_.reset();
            sessionSlot_.reset();
            seatSlot_.reset();
            bus_.reset();
        }
    });
}

void LogindSessionGate::update() {
    const bool mayShow = active_ && !locked_ && seatActive_;
    if (mayShow == mayShow_.load()) {
        return;
    }
    mayShow_ = mayShow;
    if (mayShow) {
        logger_.log("Lumenkey: session unlocked and active: key presses light keys again");
    } else if (locked_) {
        logger_.log("Lumenkey: session locked: key presses light no key until it is unlocked");
    } else {
        logger_.log("Lumenkey: session not the active one at its seat: key presses light no key until it is");
    }
}

} // namespace lumenkey::linux_input
