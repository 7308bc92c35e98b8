#include "app/bus/SessionBusInstance.h"

#include "app/bus/BusDaemon.h"
#include "app/bus/BusNames.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace lumenkey {

namespace {

using linux_platform::SdBusError;
using linux_platform::SdBusMessage;

// A question to the bus daemon about one name.
template <typename T>
std::optional<T> askDaemon(BusConnection& connection, const char* method, const std::string& name) {
    std::optional<T> answer = askBusDaemon<T>(connection.get(), method, name);
    // The call may have read other messages, which the socket no longer shows.
    connection.processSoon();
    return answer;
}

// The copy that owns the name, known by its unique connection name and held by
// pidfd (when the bus daemon gave its pid).
class BusOwner final : public OtherInstance {
public:
    BusOwner(BusConnection& connection, std::string uniqueName, HeldProcess process, bool mayForce)
        : connection_(connection), uniqueName_(std::move(uniqueName)), process_(std::move(process)),
          mayForce_(mayForce) {}

    pid_t pid() const override { return process_.pid(); }

    void askToQuit() override {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(connection_.get(), &raw, uniqueName_.c_str(), bus::kObjectPath,
                                           bus::kInterface, "Quit") < 0) {
            return;
        }
        SdBusMessage quit(raw);
        sd_bus_message_set_auto_start(quit.get(), 0);
        // The answer does not matter: the name going away does.
        sd_bus_message_set_expect_reply(quit.get(), 0);
        (void)sd_bus_send(connection_.get(), quit.get(), nullptr);
        connection_.processSoon();
    }

    bool gone() const override {
        if (process_.valid() && process_.terminated()) {
            return true;
        }
        const auto owner = askDaemon<std::string>(connection_, "GetNameOwner", bus::kServiceName);
        return !owner || *owner != uniqueName_;
    }

    void force() override {
        if (mayForce_) {
            process_.signal(SIGKILL);
        }
    }

private:
    BusConnection& connection_;
    std::string uniqueName_;
    HeldProcess process_;
    bool mayForce_;
};

} // namespace

SessionBusInstance::SessionBusInstance(BusConnection& connection, const Clock& clock, Logger& logger)
    : connection_(connection), clock_(clock), logger_(logger) {}

void SessionBusInstance::claimName(std::function<void(std::vector<pid_t>)> done) {
    // Queued behind the owner, never handing the name on to a later copy
    // itself: the later copy asks this one to quit instead.
    SdBusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(connection_.get(), bus::kDaemon, bus::kDaemonPath, bus::kDaemon, "RequestName",
                                     error.get(), &raw, "su", bus::kServiceName, static_cast<uint32_t>(0));
    SdBusMessage reply(raw);
    connection_.processSoon();
    uint32_t answer = 0;
    if (r < 0 || sd_bus_message_read(reply.get(), "u", &answer) < 0) {
        logger_.log("Lumenkey: cannot ask the session bus for " + std::string(bus::kServiceName) + ": " +
                    (r < 0 && *error.message() != '\0' ? error.message() : std::strerror(r < 0 ? -r : EBADMSG)));
        done({});
        return;
    }
    constexpr uint32_t kInQueue = 2;  // DBUS_REQUEST_NAME_REPLY_IN_QUEUE
    if (answer != kInQueue) {
        done({});  // ours: no other copy runs
        return;
    }

    std::vector<std::unique_ptr<OtherInstance>> others;
    const std::string self = connection_.uniqueName();
    const auto owner = askDaemon<std::string>(connection_, "GetNameOwner", bus::kServiceName);
    if (owner && *owner != self) {
        const auto pid = askDaemon<uint32_t>(connection_, "GetConnectionUnixProcessID", *owner);
        const auto uid = askDaemon<uint32_t>(connection_, "GetConnectionUnixUser", *owner);
        HeldProcess process = HeldProcess::open(pid ? static_cast<pid_t>(*pid) : -1);
        // Only our own processes are ever signalled. The pidfd was opened
        // before the owner is asked again, so the pid the daemon named cannot be
        // reused for another process while we look.
        const bool ours = process.valid() && uid && *uid == getuid() &&
                          askDaemon<uint32_t>(connection_, "GetConnectionUnixProcessID", *owner) == pid;
        others.push_back(std::make_unique<BusOwner>(connection_, *owner, std::move(process), ours));
    }
    takeOverLater(std::move(others), clock_, connection_.mainQueue(), logger_, std::move(done));
}

} // namespace lumenkey
