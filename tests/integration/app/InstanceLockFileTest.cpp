// The record of the running copy trusts only files it made itself: whatever
// else is found at its names (a link, another user's file, a file others may
// write, another kind of file) is refused without a byte written to it, the log
// says why, and the private folder serves instead. Files of a second user
// ("nobody") need root to make; as another user those cases are skipped.
#include "app/bus/InstanceLock.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;

constexpr const char* kTheirData = "not the lock's: left as it is\n";

class InstanceLockFileTest : public ::testing::Test {
public:
    // A file elsewhere that the planted name may lead to; `owner` 0 is the
    // test's own user.
    fs::path theirFile(mode_t mode, uid_t owner = ::geteuid()) {
        const fs::path path = elsewhere_.path() / "theirs";
        std::ofstream(path) << kTheirData;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }

protected:
    static std::string contents(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path privateFolder() const { return privateBase_.path() / ("lumenkey-" + std::to_string(::geteuid())); }

    lumenkey::testing::TempDir runtime_{"lumenkey-runtime"};
    lumenkey::testing::TempDir elsewhere_{"lumenkey-elsewhere"};
    lumenkey::testing::TempDir privateBase_{"lumenkey-private"};
    CapturingLogger logger_;
};

struct PlantedFile {
    const char* what;
    const char* name;  // in the runtime folder
    bool anotherUser;  // the file belongs to "nobody"
    // Plants it; returns the file whose contents must stay as they were.
    std::function<fs::path(InstanceLockFileTest&, const fs::path& at)> plant;
    const char* problem;  // how the refusal ends
};

class PlantedFileTest : public InstanceLockFileTest, public ::testing::WithParamInterface<PlantedFile> {};

TEST_P(PlantedFileTest, IsRefusedUntouchedAndThePrivateFolderServes) {
    const PlantedFile& c = GetParam();
    if (c.anotherUser && !lumenkey::testing::canMakeFilesOfAnotherUser()) {
        GTEST_SKIP() << "files of another user need root";
    }
    const fs::path at = runtime_.path() / c.name;
    const fs::path target = c.plant(*this, at);
    const std::string before = contents(target);

    std::string problem;
    EXPECT_FALSE(InstanceLock::open(runtime_.path(), problem));
    EXPECT_EQ(problem, at.string() + c.problem);

    auto lock = openInstanceLock(runtime_.path().c_str(), logger_, privateBase_.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), privateFolder() / "lumenkey.lock");
    ASSERT_TRUE(lock->tryTake()) << "a pid is written only into a file of ours";
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: refusing " + at.string() + c.problem +
                                                        "; the running copy is recorded in the private folder instead"});
    EXPECT_EQ(contents(target), before);
}

// What an owner left, what a careless user left, what another user planted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFileTest,
    ::testing::Values(
        PlantedFile{"SymbolicLink", "lumenkey.lock", false,
                    [](InstanceLockFileTest& t, const fs::path& at) {
                        const fs::path target = t.theirFile(0600);
                        fs::create_symlink(target, at);
                        return target;
                    },
                    " is a symbolic link"},
        PlantedFile{"HardLinkToAFileOfOurs", "lumenkey.lock", false,
                    [](InstanceLockFileTest& t, const fs::path& at) {
                        const fs::path target = t.theirFile(0600);
                        fs::create_hard_link(target, at);
                        return target;
                    },
                    " has other names (hard links)"},
        PlantedFile{"HardLinkToAnotherUsersFile", "lumenkey.lock", true,
                    [](InstanceLockFileTest& t, const fs::path& at) {
                        const fs::path target = t.theirFile(0600, kNobody);
                        fs::create_hard_link(target, at);
                        return target;
                    },
                    " belongs to another user"},
        PlantedFile{"AnotherUsersFileAnyoneMayWrite", "lumenkey.lock", true,
                    [](InstanceLockFileTest&, const fs::path& at) {
                        std::ofstream(at) << kTheirData;
                        EXPECT_EQ(::chmod(at.c_str(), 0666), 0);
                        EXPECT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
                        return at;
                    },
                    " belongs to another user"},
        PlantedFile{"OurFileAnyoneMayWrite", "lumenkey.lock", false,
                    [](InstanceLockFileTest&, const fs::path& at) {
                        std::ofstream(at) << kTheirData;
                        EXPECT_EQ(::chmod(at.c_str(), 0666), 0);
                        return at;
                    },
                    " has mode 0666, not 0600"},
        PlantedFile{"APipe", "lumenkey.lock", false,
                    [](InstanceLockFileTest& t, const fs::path& at) {
                        EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
                        return t.theirFile(0600);
                    },
                    " is not a regular file"},
        PlantedFile{"TheQueueAsAnotherUsersFile", "lumenkey.queue", true,
                    [](InstanceLockFileTest&, const fs::path& at) {
                        std::ofstream(at) << kTheirData;
                        EXPECT_EQ(::chmod(at.c_str(), 0600), 0);
                        EXPECT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
                        return at;
                    },
                    " belongs to another user"}),
    [](const ::testing::TestParamInfo<PlantedFile>& info) { return std::string(info.param.what); });

TEST_F(InstanceLockFileTest, ARuntimeFolderOthersMayWriteToIsNotUsed) {
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0777), 0);
    auto lock = openInstanceLock(runtime_.path().c_str(), logger_, privateBase_.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), privateFolder() / "lumenkey.lock");
    EXPECT_FALSE(fs::exists(runtime_.path() / "lumenkey.lock"));
    EXPECT_EQ(logger_.lines(), std::vector<std::string>{"Lumenkey: " + runtime_.path().string() +
                                                        " may be written to by other users; the running copy is "
                                                        "recorded in the private folder instead"});
}

TEST_F(InstanceLockFileTest, ARuntimeFolderOfAnotherUserIsNotUsed) {
    if (!lumenkey::testing::canMakeFilesOfAnotherUser()) {
        GTEST_SKIP() << "folders of another user need root";
    }
    ASSERT_EQ(::chown(runtime_.path().c_str(), kNobody, kNobody), 0);
    auto lock = openInstanceLock(runtime_.path().c_str(), logger_, privateBase_.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), privateFolder() / "lumenkey.lock");
    EXPECT_TRUE(logger_.contains("Lumenkey: " + runtime_.path().string() +
                                 " is not a folder of this user's; the running copy is recorded in the private "
                                 "folder instead"));
}

TEST_F(InstanceLockFileTest, ItsOwnFilesAreMadePrivateWhateverTheUmaskAndUsedAgain) {
    const mode_t old = ::umask(0);
    auto first = openInstanceLock(runtime_.path().c_str(), logger_, privateBase_.path());
    ::umask(old);
    ASSERT_TRUE(first);
    for (const char* name : {"lumenkey.lock", "lumenkey.queue"}) {
        struct stat st {};
        ASSERT_EQ(::stat((runtime_.path() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    first.reset();
    auto again = openInstanceLock(runtime_.path().c_str(), logger_, privateBase_.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), runtime_.path() / "lumenkey.lock");
    EXPECT_TRUE(logger_.lines().empty());
}

} // namespace
} // namespace lumenkey
