// The program on the emulated keyboard and a session bus of the test's own,
// while its settings file is saved in every way that has cost users their
// settings: a text that does not parse, a save in two steps, saves in place by
// the thousand, something that is no file at the path for a while, the folder
// deleted, a storm of saves. Whatever happens, what the bus acknowledged is in
// the file at exit, the user's own keys stay, the live settings never fall back
// to the defaults, every text that did not parse is kept byte for byte, and the
// program is idle afterwards.
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

const std::vector<std::string> kEmulated{"LUMENKEY_EMULATED_KEYBOARD=1"};

// The user's own settings: none of them the defaults, and keys the program does not know.
std::string userText(int rippleSpeed) {
    return R"({"backgroundType": "solidColor", "effectType": "Centipede", "rippleSpeed": )" +
           std::to_string(rippleSpeed) + R"(, "myOwnKey": "mine", "myList": [1, {"a": 2}]})";
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// As most editors save: a new file renamed over the old one.
void saveByRename(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".swp";
    { std::ofstream(temporary, std::ios::binary) << text; }
    fs::rename(temporary, path);
}

// As others do: open, truncate, write, close.
void saveInPlace(const fs::path& path, const std::string& text, int flags = O_TRUNC) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    ASSERT_GE(fd, 0);
    writeAll(fd, text);
    ::close(fd);
}

// CPU time the process used so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces: state is field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Every regular file under `folder` and its text.
std::vector<std::string> textsUnder(const fs::path& folder) {
    std::vector<std::string> texts;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            texts.push_back(lumenkey::testing::readTextFile(entry.path()));
        }
    }
    return texts;
}

class SettingsSavesProcessTest : public lumenkey::testing::BusProcessTest {
public:
    fs::path folder() const { return settingsFile().parent_path(); }

    void start() {
        fs::create_directories(folder());
        saveByRename(settingsFile(), userText(33));
        copy_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                                 dir_ / "copy.log", std::string(), kEmulated);
        ASSERT_TRUE(copy_->waitForLine("Lumenkey: status: Running")) << copy_->log();
        ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy_->pid(); }));
    }

    std::string get(const std::string& key) {
        std::string out = ctl({"get", key}).out;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
    void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ctl({"set", key, value}).status, 0) << key << " " << value;
    }
    // The user's selections are what the program has, never the defaults.
    void expectUsersSelections(const std::string& when) {
        EXPECT_EQ(get("backgroundType"), "solidColor") << when << "\n" << copy_->log();
        EXPECT_EQ(get("effectType"), "Centipede") << when;
    }

    using BusProcessTest::settingsFile;
    std::unique_ptr<ProgramProcess> copy_;
};

struct HostileSave {
    const char* name;
    // Saves as the case does; returns the texts it left that do not parse. May
    // set settings over the bus (acknowledged) while it runs.
    std::function<std::vector<std::string>(SettingsSavesProcessTest& test)> save;
    int rippleSpeed;                  // what the live settings have once the saves are read
    std::optional<double> maxRadius;  // a change acknowledged during the saves
};

// Something that is not a regular file at the path for a while (the program
// meanwhile acknowledges a change it cannot save yet), then the user's file put back.
HostileSave notAFileForAWhile(const char* name, const char* kind, std::function<void(const fs::path&)> make,
                              std::function<void(const fs::path&)> remove) {
    return {name,
            [kind, make, remove](SettingsSavesProcessTest& t) -> std::vector<std::string> {
                fs::remove(t.settingsFile());
                make(t.settingsFile());
                EXPECT_TRUE(t.copy_->waitForLine(std::string(kind) + ", not a regular file")) << t.copy_->log();
                t.expectUsersSelections("with no file at the path");
                t.set("maxRadius", "6");
                remove(t.settingsFile());
                saveByRename(t.settingsFile(), userText(38));
                return {};
            },
            38, 6.0};
}

const HostileSave kHostileSaves[] = {
    {"a text that does not parse, saved by rename",
     [](SettingsSavesProcessTest& t) -> std::vector<std::string> {
         const std::string broken = R"({"backgroundType": "breathingGradient", "rippleSpeed": 34,})";
         saveByRename(t.settingsFile(), broken);
         EXPECT_TRUE(t.copy_->waitForLine("moved it aside")) << t.copy_->log();
         return {broken};
     },
     33, std::nullopt},
    {"a save in two steps",
     [](SettingsSavesProcessTest& t) -> std::vector<std::string> {
         const std::string text = userText(35);
         saveInPlace(t.settingsFile(), text.substr(0, text.size() / 2));
         saveInPlace(t.settingsFile(), text.substr(text.size() / 2), O_APPEND);
         return {};
     },
     35, std::nullopt},
    {"2000 saves in place: truncate and write",
     [](SettingsSavesProcessTest& t) -> std::vector<std::string> {
         for (int i = 0; i < 2000; ++i) {
             saveInPlace(t.settingsFile(), userText(36 + i % 2));
             if (i % 400 == 0) {
                 t.expectUsersSelections("during the saves in place");
             }
         }
         return {};
     },
     37, std::nullopt},
    notAFileForAWhile(
        "a folder at the path, then a file put back", "a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
        [](const fs::path& p) { fs::remove_all(p); }),
    notAFileForAWhile(
        "a FIFO at the path, then a file put back", "a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
        [](const fs::path& p) { fs::remove(p); }),
    notAFileForAWhile(
        "a link to a device at the path, then a file put back", "a device",
        [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, [](const fs::path& p) { fs::remove(p); }),
    {"the folder deleted, then a hand edit in a new one",
     [](SettingsSavesProcessTest& t) -> std::vector<std::string> {
         fs::remove_all(t.folder());
         // The program puts its settings back; the user then edits them there.
         EXPECT_TRUE(eventually([&] { return fs::exists(t.settingsFile()); })) << t.copy_->log();
         saveByRename(t.settingsFile(), userText(39));
         return {};
     },
     39, std::nullopt},
    {"10000 saves in 10 s",
     [](SettingsSavesProcessTest& t) -> std::vector<std::string> {
         const auto begin = std::chrono::steady_clock::now();
         for (int i = 0; i < 10000; ++i) {
             saveByRename(t.settingsFile(), userText(40 + i % 2));
             std::this_thread::sleep_until(begin + std::chrono::microseconds(1000 * (i + 1)));
             if (i % 2500 == 0) {
                 t.expectUsersSelections("during the storm of saves");
             }
         }
         return {};
     },
     41, std::nullopt},
};

class HostileSaveTest : public SettingsSavesProcessTest, public ::testing::WithParamInterface<HostileSave> {};

TEST_P(HostileSaveTest, CostsTheUserNoValueAndTheProgramNotItsSaving) {
    const HostileSave& c = GetParam();
    {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_EQ(get("rippleSpeed"), "33");
        set("rippleWidth", "3");  // acknowledged before the saves

        const std::vector<std::string> broken = c.save(*this);
        ASSERT_TRUE(eventually([&] { return get("rippleSpeed") == std::to_string(c.rippleSpeed); }, 10.0))
            << get("rippleSpeed") << "\n" << copy_->log();
        expectUsersSelections("after the saves");
        if (c.maxRadius) {
            EXPECT_EQ(get("maxRadius"), "6") << "the change made meanwhile stays";
        }

        // Idle afterwards: no loop reading, writing or moving the file.
        const double before = cpuSeconds(copy_->pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double used = cpuSeconds(copy_->pid()) - before;
        EXPECT_LT(used, 0.6) << "CPU seconds over 3 s";
        std::printf("%s: %.2f CPU seconds over the 3 s after\n", c.name, used);

        set("centipedeLength", "9");  // acknowledged after the saves
        ASSERT_EQ(ctl({"quit"}).status, 0);
        EXPECT_EQ(copy_->wait(), 0);

        const std::string text = lumenkey::testing::readTextFile(settingsFile());
        const auto file = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(file.is_object()) << text;
        EXPECT_EQ(file.value("rippleWidth", 0.0), 3.0) << text;
        EXPECT_EQ(file.value("centipedeLength", 0), 9) << text;
        if (c.maxRadius) {
            EXPECT_EQ(file.value("maxRadius", 0.0), *c.maxRadius) << text;
        }
        EXPECT_EQ(file.value("rippleSpeed", 0), c.rippleSpeed) << text;
        EXPECT_EQ(file.value("backgroundType", ""), "solidColor") << text;
        EXPECT_EQ(file.value("myOwnKey", ""), "mine") << text;
        EXPECT_EQ(file["myList"], nlohmann::json::parse(R"([1, {"a": 2}])")) << text;

        const std::vector<std::string> kept = textsUnder(folder());
        for (const std::string& b : broken) {
            EXPECT_NE(std::find(kept.begin(), kept.end(), b), kept.end()) << "kept byte for byte: " << b;
        }
        const std::string log = copy_->log();
        EXPECT_EQ(log.find("will not be saved"), std::string::npos) << log;
        copy_.reset();
    }
}

// A mode stored under an older name, or lower case, reads as the mode the
// lighting and the menu take it for, in every reader of the bus.
TEST_F(SettingsSavesProcessTest, AnOlderModeNameReadsAsItsModeInStatusGetAndList) {
    fs::create_directories(folder());
    saveByRename(settingsFile(), R"({"backgroundType": "Solid Color", "effectType": "centipede", "rippleSpeed": 500})");
    copy_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                             dir_ / "copy.log", std::string(), kEmulated);
    ASSERT_TRUE(copy_->waitForLine("Lumenkey: status: Running")) << copy_->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy_->pid(); }));

    EXPECT_EQ(get("backgroundType"), "breathingColor");
    EXPECT_EQ(get("effectType"), "Ripple");
    EXPECT_EQ(get("rippleSpeed"), "500") << "as stored, as the lighting takes it";
    const std::string status = ctl({"status"}).out;
    EXPECT_NE(status.find("background: breathingColor\n"), std::string::npos) << status;
    EXPECT_NE(status.find("effect: Ripple\n"), std::string::npos) << status;
    const std::string list = ctl({"list"}).out;
    EXPECT_NE(list.find("backgroundType               breathingColor "), std::string::npos) << list;
    ASSERT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy_->wait(), 0);
    EXPECT_NE(lumenkey::testing::readTextFile(settingsFile()).find("Solid Color"), std::string::npos)
        << "the stored name stays until a mode is picked";
}

// A list of records over the bus and in the file: set whole, checked entry by
// entry, read back as its well-shaped records; one written by hand keeps its
// odd records in the file.
TEST_F(SettingsSavesProcessTest, AStructuredSettingGoesOverTheBusAndIntoTheFileWhole) {
    start();
    const std::string rules = R"([{"app":"firefox","profile":"work"},{"app":"foot","profile":"night"}])";
    const auto stored = ctl({"set", "profileRules", rules});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(get("profileRules"), rules);
    const auto refused = ctl({"set", "profileRules", R"([{"app":"firefox"}])"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("profileRules"), std::string::npos) << refused.err;
    EXPECT_EQ(get("profileRules"), rules) << "nothing stored on an error";
    EXPECT_NE(ctl({"list"}).out.find("profileRules"), std::string::npos);

    // By hand, once the change is in the file: a record without its profile
    // is left out where it is read.
    ASSERT_TRUE(eventually([&] {
        return lumenkey::testing::readTextFile(settingsFile()).find("night") != std::string::npos;
    }));
    saveByRename(settingsFile(), R"({"backgroundType": "solidColor", "profileRules": [{"app": "a", "profile": "p"}, {"app": "b"}]})");
    ASSERT_TRUE(eventually([&] { return get("profileRules") == R"([{"app":"a","profile":"p"}])"; }))
        << get("profileRules");
    ASSERT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy_->wait(), 0);
    const auto file = nlohmann::json::parse(lumenkey::testing::readTextFile(settingsFile()));
    EXPECT_EQ(file["profileRules"].size(), 2u) << "the odd record stays in the file";
    EXPECT_NE(copy_->log().find("profileRules: ignored record 2"), std::string::npos) << copy_->log();
}

INSTANTIATE_TEST_SUITE_P(Saves, HostileSaveTest, ::testing::ValuesIn(kHostileSaves),
                         [](const ::testing::TestParamInfo<HostileSave>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

} // namespace
