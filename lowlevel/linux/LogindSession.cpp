#include "lowlevel/linux/LogindSession.h"

#include "lowlevel/linux/LogindNames.h"
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumenkey::linux_input {

namespace {

constexpr double kFirstRetry = 0.5;
constexpr double kLongestRetry = 8.0;
// logind answers at once; one that does not is asked again later.
constexpr uint64_t kCallTimeoutMicroseconds = 2'000'000;

using Message = linux_platform::SdBusMessage;

// A method error of a reply; the errno of a failure without a name.
std::string replyProblem(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr && error->message != nullptr && *error->message != '\0') {
        return error->message;
    }
    return std::strerror(sd_bus_message_get_errno(reply) > 0 ? sd_bus_message_get_errno(reply) : EIO);
}

} // namespace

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
    }
}

bool LogindSession::connect(std::string& problem) {
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_system(&raw);
    linux_platform::SdBus bus(raw);
    if (opened < 0) {
        problem = std::string("no system bus (") + std::strerror(-opened) + ")";
        return false;
    }
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    broken_ = false;
    bus_ = std::make_unique<linux_platform::SdBusAttachment>(std::move(bus), mainQueue_, [this](int error) {
        lose(std::string("lost the system bus (") + std::strerror(-error) + ")", false);
    });
    finder_ = std::make_unique<LogindSessionFinder>(bus_->get(), [this](const LogindSessionLookup& lookup) {
        finder_.reset();  // done with its answer, which runs this
        found(lookup);
    });
    return true;
}

void LogindSession::found(const LogindSessionLookup& lookup) {
    const bool first = firstLookup_;
    firstLookup_ = false;
    if (lookup.sessionPath.empty()) {
        if (first) {
            logger_.log("Lumenkey: " + lookup.problem +
                        ": key presses typed at a lock screen or in another session will light keys");
            mainQueue_.post(life_.guard([this] { dropBus(); }));
        } else {
            // Lost once, logind is looked for again, less and less often.
            known_ = false;
            broken_ = true;
            mainQueue_.post(life_.guard([this] { dropBus(); }));
            retryLater(-1);
        }
        return;
    }
    sessionPath_ = lookup.sessionPath;
    sessionId_ = lookup.sessionId;
    // Listening first, so that no change between the reads and the match is missed.
    if (!subscribe()) {
        logger_.log("Lumenkey: cannot follow the logind session: key presses typed at a lock screen or in another "
                    "session will light keys");
        sessionPath_.clear();
        mainQueue_.post(life_.guard([this] { dropBus(); }));
        return;
    }
    if (first) {
        logger_.log("Lumenkey: following logind session " + sessionId_ +
                    ": key presses light no key while it is locked or another session has the seat");
    } else {
        rejoined_ = true;  // said once logind has told the state again
    }
    readState();
    announce();
}

void LogindSession::callLogind(const std::string& path, const char* interface, const char* member,
                               const std::function<void(sd_bus_message* call)>& fill,
                               std::function<void(sd_bus_message* reply)> then) {
    if (!bus_ || broken_) {
        return;  // none, or a broken one about to go
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_->get(), &raw, logind::kService, path.c_str(), interface, member) < 0) {
        lose(std::string("cannot ask logind (") + member + ")", false);
        return;
    }
    const Message call(raw);
    if (fill) {
        fill(call.get());
    }
    // Answered ones are let go here, not from inside their own answer.
    std::erase_if(pending_, [](const auto& pending) { return pending->answered(); });
    int r = 0;
    auto pending = linux_platform::SdBusCall::send(bus_->get(), call.get(), kCallTimeoutMicroseconds, std::move(then), r);
    if (!pending) {
        lose(std::string("lost the system bus (") + std::strerror(-r) + ")", false);
        return;
    }
    pending_.push_back(std::move(pending));
    // Asked from outside the connection's own processing (a retry's timer),
    // the connection is yet to time the call.
    bus_->processSoon();
}

bool LogindSession::matchSignal(linux_platform::SdBusSlot& into, const char* sender, const char* path,
                                const char* interface, const char* member, sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal(bus_->get(), &slot, sender, path, interface, member, handler, this);
    into.reset(slot);
    return r >= 0;
}

bool LogindSession::subscribe() {
    return matchSignal(sessionSlot_, logind::kService, sessionPath_.c_str(), logind::kProperties, "PropertiesChanged",
                       &LogindSession::onPropertiesChanged) &&
           matchSignal(removedSlot_, logind::kService, logind::kManagerPath, logind::kManager, "SessionRemoved",
                       &LogindSession::onSessionRemoved) &&
           matchSignal(shutdownSlot_, logind::kService, logind::kManagerPath, logind::kManager, "PrepareForShutdown",
                       &LogindSession::onPrepareForShutdown) &&
           // logind leaving and coming back, as the bus itself tells it.
           matchSignal(ownerSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameOwnerChanged", &LogindSession::onLogindOwner);
}

void LogindSession::readState() {
    callLogind(
        sessionPath_, logind::kProperties, "GetAll", [](sd_bus_message* call) { sd_bus_message_append(call, "s", logind::kSession); },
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
            seatPath_ = seat == logind::kNoObject ? std::string() : seat;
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
            if (!seatPath_.empty() && matchSignal(seatSlot_, logind::kService, seatPath_.c_str(), logind::kProperties,
                                                  "PropertiesChanged", &LogindSession::onPropertiesChanged)) {
                readSeat();
            }
        });
}

void LogindSession::readSeat() {
    callLogind(
        seatPath_, logind::kProperties, "Get",
        [](sd_bus_message* call) { sd_bus_message_append(call, "ss", logind::kSeat, "ActiveSession"); },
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
        sessionPath_, logind::kProperties, "Get",
        [](sd_bus_message* call) { sd_bus_message_append(call, "ss", logind::kSession, "State"); },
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
    const bool sessionInterface = ours && std::strcmp(interface, logind::kSession) == 0;
    const bool seatInterface = seat && std::strcmp(interface, logind::kSeat) == 0;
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
    // logind announces the end of every session, so the path has to be compared with ours.
    if (sd_bus_message_read(message, "so", &id, &path) >= 0 && path != nullptr && session->sessionPath_ == path) {
        session->setEnding("the session was removed");
        session->announce();
    }
    return 0;
}

int LogindSession::onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* session = static_cast<LogindSession*>(self);
    int start = 0;
    // The signal comes with true before a shutdown and with false afterwards; the false is
    // ignored.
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
        std::strcmp(name, logind::kService) != 0) {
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
    finder_.reset();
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
    }
}

void LogindSession::setEnding(const std::string& why) {
    // The first reason stays: a logout can report "closing" and then the removal, and the later
    // one does not replace it.
    if (ending_.empty()) {
        ending_ = why;
    }
}

// Also runs after property signals that changed none of the mirrored fields. The call carries no
// details, so listeners have to read the state themselves.
void LogindSession::announce() { changes_.notify(); }

} // namespace lumenkey::linux_input
