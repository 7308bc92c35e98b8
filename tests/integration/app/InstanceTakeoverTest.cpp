#include "app/bus/InstanceTakeover.h"
#include "platform/Log.h"
#include "tests/support/ManualClock.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumenkey {
namespace {

namespace fs = std::filesystem;

// A running helper process, reaped when the test is done with it.
class Child {
public:
    Child(const std::string& executable, const char* mode, const char* extra = nullptr) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string argv0 = executable;
        std::string argv1 = mode;
        std::string argv2 = extra != nullptr ? extra : "";
        char* argv[] = {argv0.data(), argv1.data(), extra != nullptr ? argv2.data() : nullptr, nullptr};
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // "ready" means its signal handling is in place.
        char buffer[16] = {};
        ssize_t n = 0;
        std::string got;
        while (got.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
        ready_ = got == "ready\n";
        close(out[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_ && pid_ > 0; }

    // The signal that ended it (waits for the end), or 0.
    int endedBy() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) {
            return 0;
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    bool stillRunning() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

class InstanceTakeoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumenkey-takeover-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The copies are taken over as the program does: the main loop is run in
    // slices (here the slice just passes), on the real clock.
    std::vector<pid_t> takeOver(const std::string& executable) {
        InstanceTakeover::Options options;
        options.executable = executable;
        options.runLoopFor = [](double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); };
        InstanceTakeover takeover(options, clock_, sleeper_, logger_);
        return takeover.terminateOtherInstances();
    }

    std::string copyOfHelper(const std::string& name) {
        const fs::path path = dir_ / name;
        fs::copy_file(TAKEOVER_CHILD, path);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    fs::path dir_;
    SystemClock clock_;
    testing::RecordingSleeper sleeper_;
    CapturingLogger logger_;
};

TEST_F(InstanceTakeoverTest, TheOnlyCopyLogsNothingAndDoesNotPause) {
    EXPECT_TRUE(takeOver(TAKEOVER_CHILD).empty());
    EXPECT_TRUE(logger_.lines().empty());
    EXPECT_TRUE(sleeper_.requested().empty());
}

TEST_F(InstanceTakeoverTest, ACopyThatQuitsOnRequestIsNotForced) {
    Child older(TAKEOVER_CHILD, "quit");
    ASSERT_TRUE(older.ready());

    EXPECT_TRUE(takeOver(TAKEOVER_CHILD).empty());
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: 1 other instance(s) running; taking over"});
    EXPECT_EQ(older.endedBy(), SIGTERM);
    EXPECT_EQ(sleeper_.requested(), std::vector<double>{0.2});
}

TEST_F(InstanceTakeoverTest, ACopyThatIgnoresTheRequestIsForcedWithOneLine) {
    Child polite(TAKEOVER_CHILD, "quit");
    Child stubborn(TAKEOVER_CHILD, "ignore");
    ASSERT_TRUE(polite.ready());
    ASSERT_TRUE(stubborn.ready());

    const auto forced = takeOver(TAKEOVER_CHILD);
    EXPECT_EQ(forced, std::vector<pid_t>{stubborn.pid()});
    EXPECT_EQ(logger_.lines(),
              (std::vector<std::string>{"Lumenkey: 2 other instance(s) running; taking over",
                                        "Lumenkey: pid " + std::to_string(stubborn.pid()) + " ignored quit; forcing"}));
    EXPECT_EQ(polite.endedBy(), SIGTERM);
    EXPECT_EQ(stubborn.endedBy(), SIGKILL);
    EXPECT_EQ(sleeper_.requested(), std::vector<double>{0.2});
}

TEST_F(InstanceTakeoverTest, ProcessesOfAnotherExecutableAreNeverSignalled) {
    // Byte for byte the same program, but another file: not a copy of us.
    Child other(copyOfHelper("other-program"), "quit");
    ASSERT_TRUE(other.ready());

    EXPECT_TRUE(takeOver(TAKEOVER_CHILD).empty());
    EXPECT_TRUE(logger_.lines().empty());
    EXPECT_TRUE(other.stillRunning());
}

TEST_F(InstanceTakeoverTest, ACopyStartedFromAFileSinceReplacedIsStillACopy) {
    // As after an update: the old copy runs from a deleted file of the same path.
    const std::string path = copyOfHelper("lumenkey");
    Child older(path, "quit");
    ASSERT_TRUE(older.ready());
    const std::string fresh = copyOfHelper("lumenkey.new");
    fs::rename(fresh, path);

    EXPECT_TRUE(takeOver(path).empty());
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: 1 other instance(s) running; taking over"});
    EXPECT_EQ(older.endedBy(), SIGTERM);
}

TEST_F(InstanceTakeoverTest, AProgramWhoseFileIsNamedLikeADeletedCopyIsNotACopy) {
    // Another program, still on disk, whose file name is ours with the kernel's
    // mark for a deleted executable: the name alone says nothing.
    const std::string path = copyOfHelper("lumenkey");
    Child lookalike(copyOfHelper("lumenkey (deleted)"), "quit");
    ASSERT_TRUE(lookalike.ready());

    EXPECT_TRUE(takeOver(path).empty());
    EXPECT_TRUE(logger_.lines().empty());
    EXPECT_TRUE(lookalike.stillRunning());
}

TEST_F(InstanceTakeoverTest, APreviewIsNeverTakenOver) {
    // The same program started with --virtual-keyboard runs beside the user's copy.
    Child preview(TAKEOVER_CHILD, "quit", "--virtual-keyboard");
    ASSERT_TRUE(preview.ready());

    EXPECT_TRUE(takeOver(TAKEOVER_CHILD).empty());
    EXPECT_TRUE(logger_.lines().empty());
    EXPECT_TRUE(preview.stillRunning());
}

} // namespace
} // namespace lumenkey
