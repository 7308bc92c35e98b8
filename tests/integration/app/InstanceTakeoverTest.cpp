// Who the other copy is and how the running copy is recorded, with real
// processes: the identity checks that guard every signal, the lock and its
// queue, and a starting copy claiming the lock from a holder that quits when
// asked, one that must be forced, one that is no Lumenkey, a newer copy behind
// it, and a quit request while it waits.
#include "app/bus/InstanceLock.h"
#include "app/bus/InstanceTakeover.h"
#include "app/bus/OwnerClaim.h"
#include "platform/Log.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ReadyLine;

// A running helper process, reaped when the test is done with it.
class Child {
public:
    Child(const std::string& executable, const char* mode, std::vector<std::string> extra = {}) {
        std::vector<std::string> command{executable, mode};
        command.insert(command.end(), extra.begin(), extra.end());
        ReadyLine ready;
        ChildOptions options;
        options.ready = &ready;
        options.readyOnStandardOutput = true;
        process_ = ChildProcess(command, options);
        // "ready" means its signal handling is in place.
        ready_ = process_.started() && ready.read() == "ready";
    }

    pid_t pid() const { return process_.pid(); }
    bool ready() const { return ready_; }

    // The signal that ended it (waits for the end), or 0.
    int endedBy() {
        const int status = process_.wait();
        return status < 0 && status != ChildProcess::kNoStatus ? -status : 0;
    }
    bool stillRunning() { return !process_.ended(); }

private:
    ChildProcess process_;
    bool ready_ = false;
};

class InstanceTakeoverTest : public ::testing::Test {
protected:
    std::string copyOfHelper(const std::string& name) {
        const fs::path path = dir_ / name;
        fs::copy_file(TAKEOVER_CHILD, path);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    std::unique_ptr<InstanceLock> openLock() {
        std::string problem;
        auto lock = InstanceLock::open(dir_, problem);
        EXPECT_TRUE(lock) << problem;
        return lock;
    }

    // The helper stands for this program: its executable is the one a copy
    // of ours runs.
    OwnerClaim claim(int interruptFd = -1) {
        return claimOwnership(openLock(), clock_, logger_, interruptFd, TAKEOVER_CHILD);
    }

    lumenkey::testing::TempDir temp_{"lumenkey-takeover"};
    fs::path dir_ = temp_.path();
    SystemClock clock_;
    CapturingLogger logger_;
};

TEST_F(InstanceTakeoverTest, OnlyACopyOfThisExecutableOfThisUserThatIsNoPreviewIsAnotherCopy) {
    Child same(TAKEOVER_CHILD, "quit");
    // Byte for byte the same program, but another file: not a copy of us.
    Child other(copyOfHelper("other-program"), "quit");
    // Another program, still on disk, whose file name is ours with the kernel's
    // mark for a deleted executable: the name alone says nothing.
    const std::string ours = copyOfHelper("lumenkey");
    Child lookalike(copyOfHelper("lumenkey (deleted)"), "quit");
    // The same program started with --virtual-keyboard runs beside the user's copy.
    Child preview(TAKEOVER_CHILD, "quit", {"--virtual-keyboard"});
    for (Child* child : {&same, &other, &lookalike, &preview}) {
        ASSERT_TRUE(child->ready());
    }
    EXPECT_TRUE(isOtherCopy(same.pid(), TAKEOVER_CHILD));
    EXPECT_FALSE(isOtherCopy(other.pid(), TAKEOVER_CHILD));
    EXPECT_FALSE(isOtherCopy(lookalike.pid(), ours));
    EXPECT_FALSE(isOtherCopy(preview.pid(), TAKEOVER_CHILD));
    EXPECT_FALSE(isOtherCopy(getpid(), TAKEOVER_CHILD)) << "this process is no other copy";
    EXPECT_TRUE(isOurUsersNonPreview(other.pid()));
    EXPECT_FALSE(isOurUsersNonPreview(preview.pid()));
}

TEST_F(InstanceTakeoverTest, ACopyStartedFromAFileSinceReplacedIsStillACopy) {
    // As after an update: the old copy runs from a deleted file of the same path.
    const std::string path = copyOfHelper("lumenkey");
    Child older(path, "quit");
    ASSERT_TRUE(older.ready());
    const std::string fresh = copyOfHelper("lumenkey.new");
    fs::rename(fresh, path);
    EXPECT_TRUE(isOtherCopy(older.pid(), path));
}

TEST_F(InstanceTakeoverTest, TheLockNamesItsHolderWhileItLivesAndIsFreeOnceItEnds) {
    auto lock = openLock();
    EXPECT_FALSE(lock->holder());
    const uint64_t first = lock->takeTicket();
    EXPECT_EQ(lock->takeTicket(), first + 1);
    EXPECT_EQ(lock->newestTicket(), first + 1);
    {
        Child holder(TAKEOVER_CHILD, "quit", {"--lock", dir_.string()});
        ASSERT_TRUE(holder.ready());
        EXPECT_EQ(lock->holder(), holder.pid());
        EXPECT_FALSE(lock->tryTake());
        kill(holder.pid(), SIGKILL);
        holder.endedBy();
        // The kernel let the lock go with the process; its pid is still written.
        EXPECT_FALSE(lock->holder());
        EXPECT_TRUE(lock->tryTake());
    }
    EXPECT_EQ(lock->holder(), getpid());
    Child late(TAKEOVER_CHILD, "quit", {"--lock", dir_.string()});
    EXPECT_FALSE(late.ready()) << "the lock is taken";
}

TEST_F(InstanceTakeoverTest, TheOnlyCopyOwnsAtOnceWithoutALine) {
    const OwnerClaim claimed = claim();
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::owner);
    ASSERT_TRUE(claimed.lock);
    EXPECT_TRUE(claimed.lock->held());
    EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(InstanceTakeoverTest, AHolderThatQuitsOnRequestIsNotForced) {
    Child older(TAKEOVER_CHILD, "quit", {"--lock", dir_.string()});
    ASSERT_TRUE(older.ready());
    const OwnerClaim claimed = claim();
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::owner);
    EXPECT_EQ(older.endedBy(), SIGTERM);
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: 1 other instance(s) running; taking over"});
}

TEST_F(InstanceTakeoverTest, AHolderThatIgnoresTheRequestIsForcedWithOneLine) {
    Child stubborn(TAKEOVER_CHILD, "ignore", {"--lock", dir_.string()});
    ASSERT_TRUE(stubborn.ready());
    const OwnerClaim claimed = claim();
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::owner);
    EXPECT_EQ(stubborn.endedBy(), SIGKILL);
    EXPECT_EQ(logger_.lines(),
              (std::vector<std::string>{"Lumenkey: 1 other instance(s) running; taking over",
                                        "Lumenkey: pid " + std::to_string(stubborn.pid()) + " ignored quit; forcing"}));
}

TEST_F(InstanceTakeoverTest, AnotherInstallationOfTheProgramIsAskedToQuit) {
    // Another file, but named as the program is installed: the user's Lumenkey.
    Child installed(copyOfHelper("lumenkey"), "quit", {"--lock", dir_.string()});
    ASSERT_TRUE(installed.ready());
    EXPECT_TRUE(isLumenkeyOfOurs(installed.pid(), TAKEOVER_CHILD));
    EXPECT_EQ(claim().outcome, OwnerClaim::Outcome::owner);
    EXPECT_EQ(installed.endedBy(), SIGTERM);
}

TEST_F(InstanceTakeoverTest, AnUnrelatedHolderIsNamedAndNeverSignalled) {
    // Another program of this user's holds the lock (the kernel's lock table
    // says so); it is not ours to end (SIGTERM would end it).
    Child unrelated(copyOfHelper("elsewhere"), "quit", {"--lock", dir_.string()});
    ASSERT_TRUE(unrelated.ready());
    EXPECT_FALSE(isLumenkeyOfOurs(unrelated.pid(), TAKEOVER_CHILD));
    const OwnerClaim claimed = claim();
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::unreachable);
    EXPECT_FALSE(claimed.lock);
    EXPECT_TRUE(unrelated.stillRunning());
    EXPECT_EQ(logger_.lines(),
              (std::vector<std::string>{"Lumenkey: " + (dir_ / "lumenkey.lock").string() + " is held by pid " +
                                            std::to_string(unrelated.pid()) +
                                            " (elsewhere), which is not Lumenkey; not starting a second copy"}));
    kill(unrelated.pid(), SIGKILL);
    unrelated.endedBy();
}

TEST_F(InstanceTakeoverTest, ACopyWithANewerCopyBehindItEndsWithoutOwning) {
    Child holder(TAKEOVER_CHILD, "ignore", {"--lock", dir_.string()});
    ASSERT_TRUE(holder.ready());
    auto lock = openLock();
    // A copy that starts while this one waits takes the next ticket.
    std::thread newer([this] {
        while (logger_.lines().empty()) {
            std::this_thread::yield();
        }
        openLock()->takeTicket();
    });
    const OwnerClaim claimed = claimOwnership(std::move(lock), clock_, logger_, -1, TAKEOVER_CHILD);
    newer.join();
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::newerCopy);
    EXPECT_FALSE(claimed.lock);
    EXPECT_TRUE(logger_.contains("Lumenkey: a newer copy is starting; leaving the keyboard to it"));
    EXPECT_TRUE(holder.stillRunning()) << "the newer copy deals with the holder";
}

TEST_F(InstanceTakeoverTest, AQuitRequestWhileWaitingEndsTheWait) {
    Child holder(TAKEOVER_CHILD, "ignore", {"--lock", dir_.string()});
    ASSERT_TRUE(holder.ready());
    int quit[2];
    ASSERT_EQ(pipe(quit), 0);
    ASSERT_EQ(write(quit[1], "q", 1), 1);
    const OwnerClaim claimed = claim(quit[0]);
    close(quit[0]);
    close(quit[1]);
    EXPECT_EQ(claimed.outcome, OwnerClaim::Outcome::interrupted);
    EXPECT_TRUE(holder.stillRunning());
}

} // namespace
} // namespace lumenkey
