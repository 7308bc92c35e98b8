#include "app/bus/OwnerClaim.h"

#include "app/bus/BusDaemon.h"
#include "app/bus/BusNames.h"
#include "app/bus/InstanceTakeover.h"
#include "platform/Format.h"
#include "platform/linux/SdBusHandles.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>

namespace lumenkey {

namespace {

using linux_platform::SdBusError;
using linux_platform::SdBusMessage;

// How often the lock and the queue are looked at while waiting.
constexpr int kWaitSliceMs = 20;
// A daemon that does not answer costs at most this per call.
constexpr uint64_t kBusCallTimeoutUs = 1'000'000;

// Asks the holder to quit: over the session bus when the holder owns the
// program's name there (its orderly quit in every mode), else by SIGTERM.
class HolderAsker {
public:
    // Whether `pid` serves the program's name on the session bus.
    bool ownsProgramName(pid_t pid) { return nameOwnerOf(pid).has_value(); }

    void ask(const HeldProcess& process) {
        if (!askOverBus(process.pid())) {
            process.signal(SIGTERM);
        }
    }

private:
    // The unique name of the program's name's owner, when that is `pid`.
    std::optional<std::string> nameOwnerOf(pid_t pid) {
        if (!triedBus_) {
            triedBus_ = true;
            sd_bus* raw = nullptr;
            if (sd_bus_open_user(&raw) >= 0) {
                bus_.reset(raw);
                sd_bus_set_method_call_timeout(bus_.get(), kBusCallTimeoutUs);
            }
        }
        if (!bus_) {
            return std::nullopt;
        }
        auto owner = askBusDaemon<std::string>(bus_.get(), "GetNameOwner", bus::kServiceName);
        if (!owner) {
            return std::nullopt;
        }
        const auto ownerPid = askBusDaemon<uint32_t>(bus_.get(), "GetConnectionUnixProcessID", *owner);
        if (!ownerPid || static_cast<pid_t>(*ownerPid) != pid) {
            return std::nullopt;  // the holder is not on this bus (or not yet)
        }
        return owner;
    }

    bool askOverBus(pid_t pid) {
        const auto owner = nameOwnerOf(pid);
        if (!owner) {
            return false;
        }
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &raw, owner->c_str(), bus::kObjectPath, bus::kInterface,
                                           "Quit") < 0) {
            return false;
        }
        SdBusMessage quit(raw);
        sd_bus_message_set_auto_start(quit.get(), 0);
        sd_bus_message_set_expect_reply(quit.get(), 0);
        return sd_bus_send(bus_.get(), quit.get(), nullptr) >= 0 && sd_bus_flush(bus_.get()) >= 0;
    }

    linux_platform::SdBus bus_;
    bool triedBus_ = false;
};

bool readable(int fd, int timeoutMs) {
    if (fd < 0) {
        // With no descriptor the wait must still take its time, or the caller's loop would spin;
        // poll on zero entries just sleeps.
        struct pollfd none {};
        (void)poll(&none, 0, timeoutMs);
        return false;
    }
    struct pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

} // namespace

OwnerClaim claimOwnership(const Clock& clock, Logger& logger, int interruptFd) {
    std::unique_ptr<InstanceLock> lock = openInstanceLock(std::getenv("XDG_RUNTIME_DIR"), logger);
    if (!lock) {
        return {};
    }
    return claimOwnership(std::move(lock), clock, logger, interruptFd);
}

OwnerClaim claimOwnership(std::unique_ptr<InstanceLock> lock, const Clock& clock, Logger& logger, int interruptFd,
                          const std::string& executable) {
    OwnerClaim claim;
    const uint64_t ticket = lock->takeTicket();
    auto end = [&](OwnerClaim::Outcome outcome) {
        lock->release();
        claim.outcome = outcome;
        return std::move(claim);
    };
    auto newerStarted = [&] {
        if (lock->newestTicket() <= ticket) {
            return false;
        }
        logger.log("Lumenkey: a newer copy is starting; leaving the keyboard to it");
        return true;
    };
    // The lock counts only while no newer copy has started: that one wins.
    auto owned = [&] {
        if (!lock->tryTake()) {
            return false;
        }
        if (lock->newestTicket() > ticket) {
            lock->release();
            return false;
        }
        return true;
    };

    if (!owned()) {
        if (newerStarted()) {
            return end(OwnerClaim::Outcome::newerCopy);
        }
        HolderAsker asker;
        std::optional<HeldProcess> asked;
        double deadline = clock.uptime() + InstanceTakeover::kQuitTimeout;
        bool forced = false;
        while (!owned()) {
            if (newerStarted()) {
                return end(OwnerClaim::Outcome::newerCopy);
            }
            // The holder changes when another copy got the lock first.
            const auto holder = lock->holder();
            if (holder && (!asked || asked->pid() != *holder)) {
                HeldProcess process = HeldProcess::open(*holder);
                // Looked at again now that the pidfd pins the process.
                if (process.valid() && lock->holder() == holder) {
                    const bool lumenkey = isLumenkeyOfOurs(*holder, executable) ||
                                          (isOurUsersNonPreview(*holder) && asker.ownsProgramName(*holder));
                    if (!lumenkey) {
                        // Whatever holds it is not ours to end.
                        logger.log(strprintf("Lumenkey: %s is held by pid %d (%s), which is not Lumenkey; "
                                             "not starting a second copy",
                                             lock->path().c_str(), static_cast<int>(*holder),
                                             processName(*holder).c_str()));
                        return end(OwnerClaim::Outcome::unreachable);
                    }
                    if (!asked) {
                        logger.log("Lumenkey: 1 other instance(s) running; taking over");
                    }
                    asker.ask(process);
                    asked.emplace(std::move(process));
                    deadline = clock.uptime() + InstanceTakeover::kQuitTimeout;
                    forced = false;
                }
            }
            if (clock.uptime() >= deadline) {
                if (!asked) {
                    logger.log(strprintf("Lumenkey: %s is held by a process that cannot be asked to quit; "
                                         "not starting a second copy",
                                         lock->path().c_str()));
                    return end(OwnerClaim::Outcome::unreachable);
                }
                if (!forced) {
                    logger.log(strprintf("Lumenkey: pid %d ignored quit; forcing", static_cast<int>(asked->pid())));
                    asked->signal(SIGKILL);
                    forced = true;
                }
            }
            if (readable(interruptFd, kWaitSliceMs)) {
                logger.log("Lumenkey: asked to quit while waiting for the running copy to end");
                return end(OwnerClaim::Outcome::interrupted);
            }
        }
    }
    claim.outcome = OwnerClaim::Outcome::owner;
    claim.lock = std::move(lock);
    return claim;
}

} // namespace lumenkey
