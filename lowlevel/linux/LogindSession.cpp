#include "lowlevel/linux/LogindSession.h"

#include <systemd/sd-bus.h>

#include <algorithm>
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
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr double kFirstRetry = 0.5;
constexpr double kLongestRetry = 8.0;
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

// logind names a session's object after its id (escaped as sd-bus does): no
// call is needed to know it.
std::string sessionIdOf(const std::string& path) {
    char* id = nullptr;
    if (sd_bus_path_decode(path.c_str(), "/org/freedesktop/login1/session", &id) <= 0 || id == nullptr) {
        return path;
    }
    std::string result(id);
    std::free(id);
    return result;
}

// A method error of a reply; the errno of a failure without a name.
std::string replyProblem(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr && error->message != nullptr && *error->message != '\0') {
        return error->message;
    }
    return std::strerror(sd_bus_message_get_errno(reply) > 0 ? sd_bus_message_get_errno(reply) : EIO);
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
    lookup.logindAnswered = !last->noLogind();
    if (lookup.sessionPath.empty()) {
        lookup.problem = last->noLogind() ? "no logind on the system bus (" + last->text() + ")"
                                          : "no logind session found for this program (" + last->text() + ")";
        return lookup;
    }
    lookup.sessionId = sessionIdOf(lookup.sessionPath);
    return lookup;
}

struct LogindSession::PendingCall {
    LogindSession* session = nullptr;
    std::function<void(sd_bus_message*)> then;
    linux_platform::SdBusSlot slot;
    std::unique_ptr<Cancellable> deadline;  // turns the loop once the call's time is up
};

LogindSession::LogindSession(MainQueue& mainQueue, Logger& logger) : mainQueue_(mainQueue), logger_(logger) {}

LogindSession::~LogindSession() { dropBus(); }

void LogindSession::follow() {
    if (following_) {
        return;
    }
    following_ = true;
    std::string problem;
    if (!connect(problem)) {
        logger_.log("Lumenkey: " + problem + ": key presses typed at a lock screen or in another session will light keys");
        return;
    }
    logger_.log("Lumenkey: following logind session " + sessionId_ +
                ": key presses light no key while it is locked or another session has the seat");
    announce();
}

bool LogindSession::connect(std::string& problem) {
    LogindSessionLookup lookup = findLogindSession();
    if (!lookup.bus || lookup.sessionPath.empty()) {
        problem = lookup.problem;
        return false;
    }
    bus_ = std::move(lookup.bus);
    broken_ = false;
    sessionPath_ = lookup.sessionPath;
    sessionId_ = lookup.sessionId;
    // Listening first, so that no change between the reads and the match is missed.
    if (!subscribe()) {
        problem = "cannot follow the logind session";
        dropBus();
        return false;
    }
    watch_ = mainQueue_.watchReadable(sd_bus_get_fd(bus_.get()), [this] { processBus(); });
    readState();
    // The calls above may have read signals into the connection's queue, where
    // the fd no longer shows them.
    mainQueue_.post(life_.guard([this] { processBus(); }));
    return true;
}

void LogindSession::callLogind(const std::string& path, const char* interface, const char* member,
                               const std::function<void(sd_bus_message* call)>& fill,
                               std::function<void(sd_bus_message* reply)> then) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, kLogind, path.c_str(), interface, member) < 0) {
        lose(std::string("cannot ask logind (") + member + ")", false);
        return;
    }
    const Message call(raw);
    if (fill) {
        fill(call.get());
    }
    auto pending = std::make_unique<PendingCall>();
    pending->session = this;
    pending->then = std::move(then);
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(bus_.get(), &slot, call.get(), &LogindSession::onReply, pending.get(),
                                    kCallTimeoutMicroseconds);
    if (r < 0) {
        lose(std::string("lost the system bus (") + std::strerror(-r) + ")", false);
        return;
    }
    pending->slot.reset(slot);
    // sd-bus tells a call's timeout when it is next processed after it.
    pending->deadline = mainQueue_.scheduleOnce(static_cast<double>(kCallTimeoutMicroseconds) / 1e6 + 0.01,
                                                [this] { processBus(); });
    pending_.push_back(std::move(pending));
    // A call made from a callback (after a match added, which waits for the
    // bus) may find its answer already read, where the fd no longer shows it.
    mainQueue_.post(life_.guard([this] { processBus(); }));
}

int LogindSession::onReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<PendingCall*>(userdata);
    LogindSession* session = pending->session;
    std::function<void(sd_bus_message*)> then = std::move(pending->then);
    // Answered: forgotten before `then` runs, which may drop the bus and all.
    auto& all = session->pending_;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->get() == pending) {
            // sd-bus holds the slot while its callback runs.
            const std::unique_ptr<PendingCall> done = std::move(*it);
            all.erase(it);
            break;
        }
    }
    if (then) {
        then(reply);
    }
    return 0;
}

bool LogindSession::matchSignal(linux_platform::SdBusSlot& into, const char* sender, const char* path,
                                const char* interface, const char* member, sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal(bus_.get(), &slot, sender, path, interface, member, handler, this);
    into.reset(slot);
    return r >= 0;
}

bool LogindSession::subscribe() {
    return matchSignal(sessionSlot_, kLogind, sessionPath_.c_str(), kProperties, "PropertiesChanged",
                       &LogindSession::onPropertiesChanged) &&
           matchSignal(removedSlot_, kLogind, kManagerPath, kManager, "SessionRemoved",
                       &LogindSession::onSessionRemoved) &&
           matchSignal(shutdownSlot_, kLogind, kManagerPath, kManager, "PrepareForShutdown",
                       &LogindSession::onPrepareForShutdown) &&
           // logind leaving and coming back, as the bus itself tells it.
           matchSignal(ownerSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameOwnerChanged", &LogindSession::onLogindOwner);
}

void LogindSession::readState() {
    callLogind(
        sessionPath_, kProperties, "GetAll", [](sd_bus_message* call) { sd_bus_message_append(call, "s", kSession); },
        [this](sd_bus_message* reply) {
            if (sd_bus_message_is_method_error(reply, nullptr) ||
                sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) {
                const std::string why = "logind did not tell the session's state (" + replyProblem(reply) + ")";
                if (!known_ && !toldUnanswered_) {
                    // Said once: a logind that keeps not answering is asked
                    // again, less and less often, without a word.
                    toldUnanswered_ = true;
                    logger_.log("Lumenkey: " + why + "; it is asked again later");
                }
                lose(why, false);
                return;
            }
            // Missing ones keep their defaults: logind before 230 has no LockedHint.
            bool active = true;
            bool locked = false;
            bool idle = false;
            std::string seat;
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* name = nullptr;
                if (sd_bus_message_read(reply, "s", &name) < 0 || name == nullptr) {
                    break;
                }
                int value = 0;
                const char* text = nullptr;
                const char* id = nullptr;
                const char* object = nullptr;
                if (std::strcmp(name, "Active") == 0 && sd_bus_message_read(reply, "v", "b", &value) >= 0) {
                    active = value != 0;
                } else if (std::strcmp(name, "LockedHint") == 0 && sd_bus_message_read(reply, "v", "b", &value) >= 0) {
                    locked = value != 0;
                } else if (std::strcmp(name, "IdleHint") == 0 && sd_bus_message_read(reply, "v", "b", &value) >= 0) {
                    idle = value != 0;
                } else if (std::strcmp(name, "State") == 0 && sd_bus_message_read(reply, "v", "s", &text) >= 0) {
                    if (text != nullptr && std::strcmp(text, "closing") == 0) {
                        setEnding("the session is closing");
                    }
                } else if (std::strcmp(name, "Seat") == 0 &&
                           sd_bus_message_read(reply, "v", "(so)", &id, &object) >= 0) {
                    seat = object != nullptr ? object : "";
                } else if (sd_bus_message_skip(reply, "v") < 0) {
                    break;
                }
                sd_bus_message_exit_container(reply);
            }
            active_ = active;
            locked_ = locked;
            idle_ = idle;
            // A session without a seat (ssh): logind calls it active.
            seatPath_ = seat == kNoObject ? std::string() : seat;
            // Known from now on; the seat's active session follows, and until
            // it is told the session counts as the seat's.
            seatActive_ = true;
            known_ = true;
            retryDelay_ = 0;
            if (rejoined_) {
                rejoined_ = false;
                logger_.log("Lumenkey: following logind session " + sessionId_ + " again");
            }
            announce();
            if (!seatPath_.empty() && matchSignal(seatSlot_, kLogind, seatPath_.c_str(), kProperties,
                                                  "PropertiesChanged", &LogindSession::onPropertiesChanged)) {
                readSeat();
            }
        });
}

void LogindSession::readSeat() {
    callLogind(
        seatPath_, kProperties, "Get",
        [](sd_bus_message* call) { sd_bus_message_append(call, "ss", kSeat, "ActiveSession"); },
        [this](sd_bus_message* reply) {
            const char* id = nullptr;
            const char* object = nullptr;
            if (sd_bus_message_is_method_error(reply, nullptr) ||
                sd_bus_message_read(reply, "v", "(so)", &id, &object) < 0) {
                lose("logind did not tell the seat's active session (" + replyProblem(reply) + ")", false);
                return;
            }
            seatActive_ = object != nullptr && sessionPath_ == object;
            announce();
        });
}

void LogindSession::readClosing() {
    callLogind(
        sessionPath_, kProperties, "Get",
        [](sd_bus_message* call) { sd_bus_message_append(call, "ss", kSession, "State"); },
        [this](sd_bus_message* reply) {
            const char* text = nullptr;
            if (!sd_bus_message_is_method_error(reply, nullptr) &&
                sd_bus_message_read(reply, "v", "s", &text) >= 0 && text != nullptr &&
                std::strcmp(text, "closing") == 0) {
                setEnding("the session is closing");
                announce();
            }
        });
}

int LogindSession::onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* session = static_cast<LogindSession*>(self);
    const char* path = sd_bus_message_get_path(message);
    const bool ours = path != nullptr && session->sessionPath_ == path;
    const bool seat = path != nullptr && !session->seatPath_.empty() && session->seatPath_ == path;
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
        return 0;
    }
    const bool sessionInterface = ours && std::strcmp(interface, kSession) == 0;
    const bool seatInterface = seat && std::strcmp(interface, kSeat) == 0;
    bool stateSeen = false;
    bool wasActive = session->active_;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) {
            return 0;
        }
        int value = 0;
        const char* text = nullptr;
        const char* id = nullptr;
        const char* object = nullptr;
        if (sessionInterface && std::strcmp(name, "Active") == 0 &&
            sd_bus_message_read(message, "v", "b", &value) >= 0) {
            session->active_ = value != 0;
        } else if (sessionInterface && std::strcmp(name, "LockedHint") == 0 &&
                   sd_bus_message_read(message, "v", "b", &value) >= 0) {
            session->locked_ = value != 0;
        } else if (sessionInterface && std::strcmp(name, "IdleHint") == 0 &&
                   sd_bus_message_read(message, "v", "b", &value) >= 0) {
            session->idle_ = value != 0;
        } else if (sessionInterface && std::strcmp(name, "State") == 0 &&
                   sd_bus_message_read(message, "v", "s", &text) >= 0) {
            stateSeen = true;
            if (text != nullptr && std::strcmp(text, "closing") == 0) {
                session->setEnding("the session is closing");
            }
        } else if (seatInterface && std::strcmp(name, "ActiveSession") == 0 &&
                   sd_bus_message_read(message, "v", "(so)", &id, &object) >= 0) {
            session->seatActive_ = object != nullptr && session->sessionPath_ == object;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        if (sd_bus_message_exit_container(message) < 0) {
            return 0;
        }
    }
    if (sessionInterface && wasActive && !session->active_ && !stateSeen) {
        // A logout makes the session inactive first; its State is not always announced.
        session->readClosing();
    }
    session->announce();
    return 0;
}

int LogindSession::onSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* session = static_cast<LogindSession*>(self);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) >= 0 && path != nullptr && session->sessionPath_ == path) {
        session->setEnding("the session was removed");
        session->announce();
    }
    return 0;
}

int LogindSession::onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* session = static_cast<LogindSession*>(self);
    int start = 0;
    if (sd_bus_message_read(message, "b", &start) >= 0 && start != 0) {
        session->setEnding("the system is shutting down");
        session->announce();
    }
    return 0;
}

int LogindSession::onLogindOwner(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* session = static_cast<LogindSession*>(self);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || name == nullptr || after == nullptr ||
        std::strcmp(name, kLogind) != 0) {
        return 0;
    }
    if (*after == '\0') {
        session->lose("logind left the system bus", true);
    } else {
        // Back: read everything afresh, on a connection of its own.
        session->retryLater(0);
    }
    return 0;
}

void LogindSession::processBus() {
    if (!bus_ || broken_) {
        return;  // none, or a broken one about to go
    }
    for (;;) {
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0) {
            lose(std::string("lost the system bus (") + std::strerror(-r) + ")", false);
            return;
        }
        if (r == 0 || !bus_) {
            return;
        }
    }
}

void LogindSession::lose(const std::string& why, bool keepBus) {
    if (known_) {
        known_ = false;
        logger_.log("Lumenkey: " + why + ": the session's last known state holds until logind answers again");
        announce();
    }
    if (keepBus) {
        return;  // logind's return shows on this bus
    }
    broken_ = true;
    // The watch may be running this very call: the connection goes on the next
    // turn of the loop (a broken one would keep the watch firing), and a new
    // one is made later.
    mainQueue_.post(life_.guard([this] { dropBus(); }));
    retryLater(-1);
}

void LogindSession::dropBus() {
    pending_.clear();
    watch_.reset();
    sessionSlot_.reset();
    seatSlot_.reset();
    removedSlot_.reset();
    shutdownSlot_.reset();
    ownerSlot_.reset();
    bus_.reset();
}

void LogindSession::retryLater(double delay) {
    if (retryPending_) {
        return;
    }
    if (delay < 0) {
        delay = retryDelay_ > 0 ? std::min(retryDelay_ * 2, kLongestRetry) : kFirstRetry;
        retryDelay_ = delay;
    }
    retryPending_ = true;
    mainQueue_.postAfter(delay, life_.guard([this] { retry(); }));
}

void LogindSession::retry() {
    retryPending_ = false;
    dropBus();
    std::string problem;
    if (!connect(problem)) {
        known_ = false;
        retryLater(-1);
        return;
    }
    // Said once logind has told the state again.
    rejoined_ = true;
}

void LogindSession::setEnding(const std::string& why) {
    if (ending_.empty()) {
        ending_ = why;
    }
}

void LogindSession::announce() { changes_.notify(); }

} // namespace lumenkey::linux_input
