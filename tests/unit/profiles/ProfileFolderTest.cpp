#include "app/profiles/ProfileFolder.h"
#include "app/profiles/ProfileFolderWatch.h"
#include "app/profiles/ProfileName.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;

TEST(ProfileName, TakesWhatAFileNameInTheFolderCanHold) {
    const struct {
        std::string name;
        bool fine;
    } cases[] = {
        {"Gaming", true},
        {"Night (dim)", true},
        {"Späť — ночь", true},
        {std::string(64, 'x'), true},
        {std::string(32, '\xc3') + std::string(), false},  // not UTF-8
        {"", false},
        {std::string(65, 'x'), false},
        {"ä" + std::string(63, 'x'), true},  // 64 characters, 65 bytes
        {"a/b", false},
        {"/", false},
        {".hidden", false},
        {"..", false},
        {"tab\there", false},
        {std::string("nul\0x", 5), false},
        {"\xc0\xaf", false},  // an overlong "/"
        {"\xed\xa0\x80", false},  // a UTF-16 surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!profileNameProblem(c.name).has_value(), c.fine) << "\"" << c.name << "\"";
    }
}

class ProfileFolderTest : public ::testing::Test {
protected:
    void write(const std::string& filename, const std::string& text) {
        fs::create_directories(folder_.folder());
        std::ofstream(folder_.folder() / filename) << text;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ProfileFile& profile : folder_.list()) {
            result.push_back(profile.name + (profile.broken ? " (broken)" : ""));
        }
        return result;
    }

    testing::TempDir temp_;
    ProfileFolder folder_{temp_.path() / "lumenkey" / "profiles"};
};

TEST_F(ProfileFolderTest, ListsEachProfileFileInNameOrderAndPassesOverOthers) {
    EXPECT_TRUE(folder_.list().empty()) << "no folder yet";
    write("work.json", R"({"backgroundMode": "solidColor"})");
    write("Gaming.json", R"({"effectMode": "ripple"})");
    write("Night.json", R"({"brightness": 0.2,})");  // a trailing comma
    write("list.json", R"([1, 2])");
    write(".Gaming.json.tmp-Ab12Cd", "{}");  // a save under way
    write(".json", "{}");
    write("notes.txt", "{}");
    fs::create_directories(folder_.folder() / "Folder.json");
    EXPECT_EQ(names(), (std::vector<std::string>{"Folder (broken)", "Gaming", "list (broken)", "Night (broken)",
                                                 "work"}));
    auto gaming = folder_.read("Gaming");
    ASSERT_TRUE(gaming);
    EXPECT_EQ(gaming->values, nlohmann::json::parse(R"({"effectMode": "ripple"})"));
    EXPECT_FALSE(folder_.read("Absent"));
    EXPECT_FALSE(folder_.read("../settings"));
}

TEST_F(ProfileFolderTest, SavesPrivatelyAndNeverRenamesOverAnotherProfile) {
    ASSERT_FALSE(folder_.save("Gaming", nlohmann::json{{"effectMode", "ripple"}}));
    struct stat info {};
    ASSERT_EQ(::stat(folder_.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder_.read("Gaming")->values["effectMode"], "ripple");

    ASSERT_FALSE(folder_.save("Work", nlohmann::json{{"effectMode", "none"}}));
    errno = 0;
    EXPECT_FALSE(folder_.rename("Gaming", "Work"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(folder_.read("Work")->values["effectMode"], "none");
    EXPECT_TRUE(folder_.rename("Gaming", "Play"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Play", "Work"}));
    EXPECT_TRUE(folder_.remove("Play"));
    EXPECT_FALSE(folder_.remove("Play"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Work"}));
}

// The clock stands still but when the test moves it: the quiet moment ends
// only then, after every event the change made was read.
TEST_F(ProfileFolderTest, TheWatchTellsEachBurstOnceTheFolderIsQuiet) {
    testing::ManualClock clock;
    PollEventLoop loop(clock);
    int told = 0;
    fs::create_directories(folder_.folder().parent_path());
    auto watch = ProfileFolderWatch::start(folder_.folder(), loop, [&] { ++told; });
    ASSERT_NE(watch, nullptr);
    auto toldOnceAfter = [&](const std::function<void()>& change) {
        const int before = told;
        change();
        loop.runOnce(0);  // the events the change made (the kernel queued them as it happened)
        loop.runOnce(0);
        if (told != before) {
            return false;  // told before the folder was quiet
        }
        clock.advance(ProfileFolderWatch::kQuietSeconds);
        loop.runOnce(0);
        clock.advance(10 * ProfileFolderWatch::kQuietSeconds);
        loop.runOnce(0);
        return told == before + 1;
    };

    EXPECT_TRUE(toldOnceAfter([&] { write("Gaming.json", "{}"); })) << "the folder made, a profile copied in";
    EXPECT_TRUE(toldOnceAfter([&] {
        for (int i = 0; i < 20; ++i) {
            write("Many" + std::to_string(i) + ".json", "{}");
        }
    }));
    EXPECT_TRUE(toldOnceAfter([&] { fs::remove_all(folder_.folder()); })) << "the folder removed";
    EXPECT_TRUE(toldOnceAfter([&] { write("Again.json", "{}"); })) << "made again";
    EXPECT_TRUE(toldOnceAfter([&] { fs::remove(folder_.folder() / "Again.json"); }));
    EXPECT_TRUE(toldOnceAfter([&] { fs::rename(folder_.folder(), temp_.path() / "elsewhere"); }));
    EXPECT_TRUE(toldOnceAfter([&] { fs::rename(temp_.path() / "elsewhere", folder_.folder()); }));
    EXPECT_TRUE(toldOnceAfter([&] { write("Back.json", "{}"); })) << "followed after coming back";
    // Beside the folder: not the profiles' business.
    const int before = told;
    std::ofstream(folder_.folder().parent_path() / "settings.json") << "{}";
    loop.runOnce(0);
    clock.advance(10 * ProfileFolderWatch::kQuietSeconds);
    loop.runOnce(0);
    EXPECT_EQ(told, before);
}

} // namespace
} // namespace lumenkey
