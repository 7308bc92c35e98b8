#include "lowlevel/linux/LogindSessionFinder.h"

#include "lowlevel/linux/LogindNames.h"
#include "platform/linux/SdBusHandles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumenkey::linux_input {

namespace {

constexpr uint64_t kCallTimeoutMicroseconds = 2'000'000;

// logind itself is not on the bus, or does not answer (as opposed to not
// knowing the session).
bool noLogind(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                  SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT) ||
           sd_bus_message_get_errno(reply) == ETIMEDOUT;
}

std::string errorText(sd_bus_message* reply) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr && error->message != nullptr && *error->message != '\0') {
        return error->message;
    }
    const int number = sd_bus_message_get_errno(reply);
    return std::strerror(number > 0 ? number : EIO);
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

} // namespace

LogindSessionFinder::LogindSessionFinder(sd_bus* bus, Done done) : bus_(bus), done_(std::move(done)) {
    const char* id = std::getenv("XDG_SESSION_ID");
    ask(id != nullptr && *id != '\0' ? Step::byId : Step::byProcess);
}

void LogindSessionFinder::ask(Step step) {
    sd_bus_message* raw = nullptr;
    int r = step == Step::display
                ? sd_bus_message_new_method_call(bus_, &raw, logind::kService, userPath_.c_str(), logind::kProperties, "Get")
                : sd_bus_message_new_method_call(bus_, &raw, logind::kService, logind::kManagerPath, logind::kManager,
                                                 step == Step::byId        ? "GetSession"
                                                 : step == Step::byProcess ? "GetSessionByPID"
                                                                           : "GetUser");
    const linux_platform::SdBusMessage call(raw);
    if (r >= 0) {
        switch (step) {
        case Step::byId:
            r = sd_bus_message_append(raw, "s", std::getenv("XDG_SESSION_ID"));
            break;
        case Step::byProcess:
            r = sd_bus_message_append(raw, "u", static_cast<uint32_t>(getpid()));
            break;
        case Step::byUser:
            r = sd_bus_message_append(raw, "u", static_cast<uint32_t>(getuid()));
            break;
        case Step::display:
            r = sd_bus_message_append(raw, "ss", logind::kUser, "Display");
            break;
        }
    }
    if (r >= 0) {
        call_ = linux_platform::SdBusCall::send(
            bus_, raw, 0, [this, step](sd_bus_message* reply) { answered(step, reply); }, r);
    }
    if (r < 0) {
        finish({}, std::string("no system bus (") + std::strerror(-r) + ")", false);
    }
}

void LogindSessionFinder::answered(Step step, sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        if (noLogind(reply)) {
            finish({}, "no logind on the system bus (" + errorText(reply) + ")", false);
        } else if (step == Step::byUser || step == Step::display) {
            finish({}, "no logind session found for this program (" + errorText(reply) + ")", true);
        } else {
            ask(step == Step::byId ? Step::byProcess : Step::byUser);
        }
        return;
    }
    const char* path = nullptr;
    const char* id = nullptr;
    const int r = step == Step::display ? sd_bus_message_read(reply, "v", "(so)", &id, &path)
                                        : sd_bus_message_read(reply, "o", &path);
    if (r < 0 || path == nullptr || (step == Step::display && std::strcmp(path, logind::kNoObject) == 0)) {
        finish({}, "no logind session found for this program (" + std::string(std::strerror(r < 0 ? -r : EIO)) + ")",
               true);
    } else if (step == Step::byUser) {
        userPath_ = path;
        ask(Step::display);
    } else {
        finish(path, {}, true);
    }
}

void LogindSessionFinder::finish(std::string path, const std::string& problem, bool logindAnswered) {
    LogindSessionLookup found;
    found.sessionId = path.empty() ? std::string() : sessionIdOf(path);
    found.sessionPath = std::move(path);
    found.problem = problem;
    found.logindAnswered = logindAnswered;
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(found);  // may destroy this finder
    }
}

LogindSessionLookup findLogindSession() {
    LogindSessionLookup found;
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_system(&raw);
    const linux_platform::SdBus bus(raw);
    if (opened < 0) {
        found.problem = std::string("no system bus (") + std::strerror(-opened) + ")";
        return found;
    }
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    bool finished = false;
    const LogindSessionFinder finder(bus.get(), [&](const LogindSessionLookup& result) {
        found = result;
        finished = true;
    });
    // Each call's own timeout ends the wait for it.
    while (!finished) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            found.problem = std::string("no system bus (") + std::strerror(-r) + ")";
            break;
        }
        if (r == 0 && !finished && sd_bus_wait(bus.get(), UINT64_MAX) < 0) {
            found.problem = "no system bus (the connection broke)";
            break;
        }
    }
    return found;
}

} // namespace lumenkey::linux_input
