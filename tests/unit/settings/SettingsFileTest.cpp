// The settings file as users keep it: behind a symbolic link, in a folder they
// cannot write, replaced by something that is not a file, grown huge, or with
// temporary files left by a killed write. Each case runs the real store on a
// real folder.

#include "app/settings/JsonFileDefaultsStore.h"
#include "app/settings/SettingsFile.h"
#include "platform/Log.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so it is the caller's
// comparison or JSON parse that fails.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders, so a test may name a path in a folder that does not exist yet.
// The stream is a temporary: it is closed at the end of the statement, and the next line can
// already read the text.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

bool anyLineMentions(const CapturingLogger& logger, const std::string& text) {
    for (const auto& line : logger.lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the paths are set here. Nothing is created, so each test decides what lies at them.
        folder_ = dir_ / "config" / "lumenkey";
        path_ = folder_ / "settings.json";
    }
    // A test may leave folder_ at 0500, and entries cannot be deleted from a folder without write
    // permission. This runs before the members are destroyed. Errors are ignored because folder_
    // need not exist at all.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    // Must stay declared before dir_, which is initialised from it.
    lumenkey::testing::TempDir temp_{"lumenkey-settings-file"};
    fs::path dir_ = temp_.path();
    fs::path folder_;
    fs::path path_;
    CapturingLogger logger_;
};

TEST_F(SettingsFileTest, WritesGoThroughASymbolicLinkAndTheLinkStays) {
    // Settings kept with the user's dotfiles, linked by a relative path.
    const fs::path target = dir_ / "dotfiles" / "lumenkey.json";
    struct Case {
        const char* name;
        std::optional<std::string> targetText;  // nullopt: the link leads nowhere yet
        // nullopt where there is nothing usable to load. The same field tells whether the
        // unrelated key "mine" must survive the write.
        std::optional<double> loadedSpeed;
        bool movedAside;
        fs::perms modeAfter;  // the target's: a file that stays keeps 0644, a new one is 0600
    };
    const Case cases[] = {
        {"usable target", std::string(R"({"rippleSpeed": 5, "mine": "kept"})"), 5.0, false, fs::perms(0644)},
        {"dangling link", std::nullopt, std::nullopt, false, fs::perms(0600)},
        {"corrupt target", std::string("{ not json"), std::nullopt, true, fs::perms(0600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "dotfiles");
        // remove_all deletes a symbolic link itself and does not follow it, so the target's folder
        // needs its own removal above.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::create_directories(target.parent_path());
        // A relative link resolves from the folder that holds it: config/lumenkey/../../dotfiles
        // is dir_/dotfiles, where target lies.
        fs::create_symlink("../../dotfiles/lumenkey.json", path_);
        if (c.targetText) {
            writeText(target, *c.targetText);
            // Set explicitly so that the umask plays no part, and different from 0600 so that the
            // mode check below can tell a kept file from a new one.
            fs::permissions(target, fs::perms(0644));
        }
        {
            // The store lives in its own scope, so the checks below also cover whatever it does
            // when it is destroyed.
            JsonFileDefaultsStore store(path_, logger_, 0);
            EXPECT_EQ(store.getDouble("rippleSpeed"), c.loadedSpeed);
            store.setDouble("rippleWidth", 4.0);
            EXPECT_TRUE(store.flush());
        }
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_EQ(fs::read_symlink(path_), "../../dotfiles/lumenkey.json");
        const auto written = nlohmann::json::parse(readText(target));
        EXPECT_EQ(written["rippleWidth"], 4.0);
        // The store is never asked for "mine". It can be in the result only if the write carried
        // over what was loaded, which happens for the usable target alone.
        EXPECT_EQ(written.contains("mine"), c.loadedSpeed.has_value());
        EXPECT_EQ(fs::status(target).permissions(), c.modeAfter);
        // Set aside beside the file it was, not beside the link.
        EXPECT_EQ(fs::exists(target.string() + ".corrupt"), c.movedAside);
        EXPECT_FALSE(fs::exists(path_.string() + ".corrupt"));
    }
}

TEST_F(SettingsFileTest, WhatIsNotARegularFileIsNeverReadMovedOrReplaced) {
    struct Case {
        const char* name;
        // Plain function pointers, so the lambdas capture nothing and get both paths as arguments.
        // make runs with folder_ present and path_ free.
        void (*make)(const fs::path& path, const fs::path& dir);
        bool (*stillThere)(const fs::path& path);
        const char* kind;
    };
    const Case cases[] = {
        // With no writer, opening a FIFO for reading would wait forever.
        {"FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }, "a FIFO"},
        {"link to a FIFO",
         [](const fs::path& p, const fs::path& d) {
             ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
             fs::create_symlink(d / "fifo", p);
         },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::is_fifo(p); }, "a FIFO"},
        // Reading it would grow memory without end.
        {"link to /dev/zero", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }, "a device"},
        {"folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "inside"); },
         [](const fs::path& p) { return fs::is_directory(p / "inside"); }, "a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        // This FIFO lies outside folder_, so remove_all does not reach it. Removing a file that is
        // missing is no error, so the cases that never made one pass through.
        fs::remove(dir_ / "fifo");
        fs::create_directories(folder_);
        c.make(path_, dir_);
        // The logger is shared by all cases. Clearing it makes the count of one below belong to
        // this case.
        logger_.clear();
        {
            JsonFileDefaultsStore store(path_, logger_, 0);
            EXPECT_FALSE(store.writable());
            EXPECT_EQ(store.getDouble("rippleSpeed"), std::nullopt);
            store.setDouble("rippleSpeed", 9.0);  // kept in memory
            EXPECT_EQ(store.getDouble("rippleSpeed"), 9.0);
            EXPECT_FALSE(store.flush());
        }
        EXPECT_TRUE(c.stillThere(path_));
        // Counted after the load, the set, the failed flush and the store's destruction: all of
        // them together may log one line.
        ASSERT_EQ(logger_.lines().size(), 1u);
        EXPECT_TRUE(anyLineMentions(logger_, std::string(c.kind) + ", not a regular file"));
        EXPECT_TRUE(anyLineMentions(logger_, "will not be kept"));
        EXPECT_EQ(fs::directory_iterator(folder_)->path(), path_) << "nothing else was put beside it";
    }
}

TEST_F(SettingsFileTest, AFileOverOneMebibyteIsSetAsideLikeACorruptOne) {
    // Valid JSON either way: only the size decides.
    for (const size_t size : {kMaxSettingsFileBytes, kMaxSettingsFileBytes + 1}) {
        SCOPED_TRACE(size);
        fs::remove_all(folder_);
        const std::string object = R"({"rippleSpeed": 5})";
        // JSON allows leading spaces, so padding changes the size and not the meaning. The object
        // is 18 characters long, so size - 18 spaces make the file exactly size bytes.
        writeText(path_, std::string(size - object.size(), ' ') + object);
        logger_.clear();
        JsonFileDefaultsStore store(path_, logger_, 0);
        const bool fits = size <= kMaxSettingsFileBytes;
        EXPECT_EQ(store.getDouble("rippleSpeed"), fits ? std::optional(5.0) : std::nullopt);
        EXPECT_EQ(fs::exists(path_.string() + ".corrupt"), !fits);
        EXPECT_EQ(anyLineMentions(logger_, "larger than 1 MiB"), !fits);
        EXPECT_TRUE(store.writable());
    }
}

TEST_F(SettingsFileTest, TemporaryFilesOfAKilledWriteAreRemovedAtLoad) {
    const std::string stale[] = {".settings.json.tmp-a1B2c3", ".settings.json.tmp-ZZZZZZ"};
    const std::string kept[] = {
        ".settings.json.tmp-abc",      // not mkostemp's six characters
        ".settings.json.tmp-a1B2c3d",  // nor seven
        ".settings.json.tmp-a1.2c3",   // not from its alphabet
        ".other.json.tmp-a1B2c3",      // another program's
        "settings.json.tmp-a1B2c3",    // no leading dot
        "notes.txt",
    };
    writeText(path_, R"({"rippleSpeed": 5})");
    for (const auto& name : stale) {
        // Cut off in mid-object, as a killed write would leave it.
        writeText(folder_ / name, "{\"half\": ");
    }
    for (const auto& name : kept) {
        writeText(folder_ / name, "x");
    }
    // "Folder" has six letters, so the name fits the pattern of a stale file and only the entry's
    // type can save it.
    fs::create_directories(folder_ / ".settings.json.tmp-Folder");  // not a file: left alone

    // Nothing is set or flushed in this test: constructing the store must be enough to clear the
    // stale files.
    JsonFileDefaultsStore store(path_, logger_, 0);
    EXPECT_EQ(store.getDouble("rippleSpeed"), 5.0);
    for (const auto& name : stale) {
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(folder_ / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(folder_ / ".settings.json.tmp-Folder"));
}

TEST_F(SettingsFileTest, FoldersTheStoreCreatesAreOnlyTheUsers) {
    fs::create_directories(dir_);
    // Fixes the mode of the folder that already exists, so the check at the end has a known value
    // to compare with.
    fs::permissions(dir_, fs::perms(0755));
    // The umask belongs to the whole process, so it is put back below. The check in between is an
    // EXPECT, which does not return early and skip that.
    const mode_t previous = umask(0);  // the loosest umask: 0777 folders unless the store says otherwise
    {
        JsonFileDefaultsStore store(path_, logger_, 0);
        store.setDouble("rippleSpeed", 3.0);
        EXPECT_TRUE(store.flush());
    }
    umask(previous);
    // Both levels are missing at the start, so the parent must get the private mode as well as the
    // innermost folder.
    for (const auto& folder : {dir_ / "config", folder_}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
    }
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms(0755)) << "an existing folder keeps its mode";
    EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0600));
}

TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenIsSaidOnceAtStart) {
    // A file where the folder must be: even root cannot create it.
    writeText(dir_ / "config", "a file, not a folder");
    {
        JsonFileDefaultsStore store(path_, logger_, 0);
        // Checked before any write: the constructor alone must have said it.
        ASSERT_EQ(logger_.lines().size(), 1u);
        EXPECT_TRUE(anyLineMentions(logger_, "cannot be created"));
        // The message must name the part of the path that blocks, which is "config" and not the
        // settings file below it.
        EXPECT_TRUE(anyLineMentions(logger_, (dir_ / "config").string() + ": Not a directory"));
        EXPECT_TRUE(anyLineMentions(logger_, "will not be kept"));
        store.setDouble("rippleSpeed", 3.0);
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(store.getDouble("rippleSpeed"), 3.0);
    }
    EXPECT_EQ(logger_.lines().size(), 1u) << "the failed writes add nothing";
}

TEST_F(SettingsFileTest, AReadOnlyFolderIsSaidOnceAtStartAndTheFileStillReads) {
    writeText(path_, R"({"rippleSpeed": 5})");
    // 0500 lets the owner list and enter the folder but not create, rename or delete entries in
    // it. The file inside stays readable.
    fs::permissions(folder_, fs::perms(0500));
    // Inside namespace lumenkey, "testing" means lumenkey::testing, which is why the fixture's
    // base is spelled ::testing::Test. The body reports through its return value: an empty string
    // means that all went well, other text says what did not.
    testing::expectAsUnprivileged(dir_, [this]() -> std::string {
        CapturingLogger logger;
        {
            JsonFileDefaultsStore store(path_, logger, 0);
            if (store.getDouble("rippleSpeed") != 5.0) {
                return "the file was not read";
            }
            if (logger.lines().size() != 1 || !anyLineMentions(logger, "cannot be written") ||
                !anyLineMentions(logger, "will not be kept")) {
                return "not said once at start";
            }
            store.setDouble("rippleSpeed", 6.0);
            if (store.flush()) {
                return "a write into a read-only folder succeeded";
            }
        }
        // Looked at after the store is gone, so neither the failed flush nor the destructor may
        // have logged a second line.
        if (logger.lines().size() != 1) {
            return "said again: " + logger.lines().back();
        }
        if (readText(path_) != R"({"rippleSpeed": 5})") {
            return "the file changed";
        }
        return {};
    });
}

TEST_F(SettingsFileTest, ReadingJudgesWhatLiesAtThePath) {
    // What the doctor and the store see, as an unprivileged user.
    writeText(folder_ / "mine-000.json", "{}");
    // With no permission bits even the owner cannot read the file. Root would pass over the bits,
    // so the check has to run as an unprivileged user.
    fs::permissions(folder_ / "mine-000.json", fs::perms::none);
    writeText(folder_ / "usable.json", R"({"a": 1})");
    testing::expectAsUnprivileged(
        dir_,
        [this]() -> std::string {
            std::string problems;
            // Collects every wrong verdict instead of stopping at the first. ownedByUser is
            // compared only for unreadable files, so the last argument has no effect for
            // "usable.json" and "missing.json".
            auto expect = [&](const char* name, SettingsFileRead::Outcome outcome, bool owned) {
                const auto read = readSettingsFile(folder_ / name);
                if (read.outcome != outcome || (outcome == SettingsFileRead::Outcome::unreadable &&
                                                read.ownedByUser != owned)) {
                    problems += std::string(name) + " judged wrongly; ";
                }
            };
            expect("mine-000.json", SettingsFileRead::Outcome::unreadable, true);
            // Asked for only where such a file can be made. Otherwise "roots.json" would be
            // absent, not unreadable.
            if (testing::canMakeFilesOfAnotherUser()) {
                expect("roots.json", SettingsFileRead::Outcome::unreadable, false);
            }
            expect("usable.json", SettingsFileRead::Outcome::read, true);
            expect("missing.json", SettingsFileRead::Outcome::absent, true);
            return problems;
        },
        [this] {
            writeText(folder_ / "roots.json", "{}");
            // Giving a file to user 0 takes privilege, so it is done in a step apart from the
            // checks. With mode 0600 the file is then closed to other unprivileged users.
            ASSERT_EQ(::chown((folder_ / "roots.json").c_str(), 0, 0), 0);
            fs::permissions(folder_ / "roots.json", fs::perms(0600));
        });
}

} // namespace
} // namespace lumenkey
