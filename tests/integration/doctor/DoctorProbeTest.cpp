// The doctor on the real Linux paths: libudev finds the keyboard, its hidraw node
// and the keyboard input nodes, all faked by umockdev. A user without access is
// played by a node opener that refuses chosen paths, since tests often run as
// root, whom file modes do not stop.

#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using lumenkey::DoctorEnvironment;
using lumenkey::DoctorFacts;
using lumenkey::NodeOpener;
using lumenkey::testing::UmockdevTestbed;

namespace {

// Runs the doctor from devices to report: a fake device tree and a scratch folder per test feed
// gatherDoctorFacts through environment_, and diagnose turns the facts into lines. The tests pick
// lines by index: 0 is the attached keyboard, 1 its hidraw node, 2 the key input nodes and 5 the
// settings file. Missing access comes from RefusingOpener, which fails with EACCES for a path that
// starts with a refused string and really opens the others. Devices, files and refusals must be in
// place before the facts are gathered, as a report shows the state at that moment.
class RefusingOpener final : public NodeOpener {
public:
    // Prefixes, not whole paths: "/dev/input/" refuses every node below it, and
    // "/dev/input/event3" would refuse event30 as well.
    std::set<std::string> refused;
    int open(const std::string& path, int flags) override {
        for (const auto& prefix : refused) {
            if (path.rfind(prefix, 0) == 0) {
                errno = EACCES;
                return -1;
            }
        }
        // A failed real open sets errno too, so the caller sees both kinds of failure in the same
        // way: -1 with the reason in errno.
        return ::open(path.c_str(), flags | O_CLOEXEC);
    }
};

class DoctorProbeTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so the bodies can use testbed_ without a
    // null check.
    void SetUp() override {
        if (!UmockdevTestbed::available()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        testbed_ = std::make_unique<UmockdevTestbed>();
        // The process id and the test name keep tests that run side by side in separate processes
        // out of each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("lumenkey-doctor-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // Points at the fixture's own member, so strings a test adds to opener_.refused later take
        // effect at the next gathering.
        environment_.opener = &opener_;
        environment_.settingsPath = dir_ / "settings.json";
        environment_.xDisplay = ":59999";  // no X server there
        environment_.trayHost = true;
        // This folder is not created here, so a rule counts as not installed until a test makes
        // rules.d and puts the rule there.
        environment_.udevRuleDirectories = {dir_ / "rules.d"};
        // The first folder does not exist and the second is the scratch folder itself: a rule file
        // written straight into dir_ is one that could be installed but is not yet.
        environment_.udevRuleSourceDirectories = {dir_ / "nowhere", dir_};
    }
    // Runs after a skipped SetUp as well, with testbed_ still null. The error_code overload keeps
    // a failed removal from throwing out of the teardown.
    void TearDown() override {
        testbed_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void addKeyboardInputNode(int number) { testbed_->addKeyboardInputNode(number); }

    // Gathers afresh on each call, so a test can change files or refusals and compare two reports.
    lumenkey::DoctorReport run() { return lumenkey::diagnose(lumenkey::gatherDoctorFacts(environment_)); }

    std::unique_ptr<UmockdevTestbed> testbed_;
    std::filesystem::path dir_;
    RefusingOpener opener_;
    DoctorEnvironment environment_;
};

bool passed(const std::string& line) { return line.rfind("\u2713 ", 0) == 0; }
bool mentions(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

TEST_F(DoctorProbeTest, AccessibleKeyboardAndInputPassTheEssentialChecks) {
    testbed_->addKeyboard();
    addKeyboardInputNode(3);
    const auto facts = lumenkey::gatherDoctorFacts(environment_);
    EXPECT_TRUE(facts.keyboardAttached);
    EXPECT_EQ(facts.hidraw, DoctorFacts::HidrawAccess::ok);
    EXPECT_EQ(facts.readableInputNodes, 1);
    EXPECT_EQ(facts.settings, DoctorFacts::SettingsFile::absent);

    const auto report = lumenkey::diagnose(facts);
    EXPECT_TRUE(report.lightingCanWork);
    for (size_t i : {0u, 1u, 2u, 4u, 5u}) {
        EXPECT_TRUE(passed(report.lines[i])) << report.lines[i];
    }
}

TEST_F(DoctorProbeTest, KeyboardMissingFailsWithThePlugInFix) {
    testbed_->addUsbDevice(0x046D, 0xC31C);   // some other keyboard
    testbed_->addKeyboard({0x1532, 0x024E, 2, ""});  // another model
    addKeyboardInputNode(3);
    const auto report = run();
    EXPECT_FALSE(report.lightingCanWork);
    EXPECT_FALSE(passed(report.lines[0]));
    EXPECT_TRUE(mentions(report.lines[0], "plug the keyboard in")) << report.lines[0];
}

TEST_F(DoctorProbeTest, NodeThisUserCannotOpenFailsWithTheUdevRuleFix) {
    const auto keyboard = testbed_->addKeyboard();
    addKeyboardInputNode(3);
    opener_.refused.insert(keyboard.devnode);
    std::ofstream(dir_ / "70-lumenkey.rules") << "# rule\n";
    auto report = run();
    EXPECT_FALSE(report.lightingCanWork);
    EXPECT_FALSE(passed(report.lines[1]));
    EXPECT_TRUE(mentions(report.lines[1], keyboard.devnode)) << report.lines[1];
    EXPECT_TRUE(mentions(report.lines[1], "install -m 644 '" + (dir_ / "70-lumenkey.rules").string() + "'"))
        << report.lines[1];

    // Installed but not yet applied to the node.
    std::filesystem::create_directories(dir_ / "rules.d");
    // The same file name now lies in the rules folder too while the node is still refused, so the
    // advice must change from installing the rule to saying that it is installed.
    std::ofstream(dir_ / "rules.d" / "70-lumenkey.rules") << "# rule\n";
    report = run();
    EXPECT_TRUE(mentions(report.lines[1], "the udev rule is installed")) << report.lines[1];
}

TEST_F(DoctorProbeTest, NodeHeldByAnotherProgramIsNamed) {
    const auto keyboard = testbed_->addKeyboard();
    addKeyboardInputNode(3);
    const int holder = ::open(keyboard.devnode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file description, not to the process, so a second open of the
    // node within this same process conflicts with it as another program's would. The holder must
    // stay open until the report is made, since closing it drops the lock.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto report = run();
    close(holder);
    EXPECT_FALSE(report.lightingCanWork);
    EXPECT_TRUE(mentions(report.lines[1], "held by another program")) << report.lines[1];
}

// The copy of the program that lights the keyboard holds its node: the doctor
// says so and passes, and that copy's own menu does not call itself another
// program.
TEST_F(DoctorProbeTest, ANodeHeldByLumenkeyIsDrivenByIt) {
    const auto keyboard = testbed_->addKeyboard();
    addKeyboardInputNode(3);
    // Another copy: a program of this user's installed as "lumenkey".
    const std::filesystem::path copy = dir_ / "lumenkey";
    std::filesystem::copy_file(TAKEOVER_CHILD, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    lumenkey::testing::ReadyLine ready;
    lumenkey::testing::ChildOptions options;
    options.ready = &ready;
    options.readyOnStandardOutput = true;
    lumenkey::testing::ChildProcess lumenkey({copy.string(), "quit", "--hold", keyboard.devnode}, options);
    ASSERT_EQ(ready.read(), "ready");
    auto facts = lumenkey::gatherDoctorFacts(environment_);
    EXPECT_EQ(facts.hidraw, DoctorFacts::HidrawAccess::drivenByLumenkey);
    EXPECT_EQ(facts.hidrawHolder, lumenkey.pid());
    auto report = lumenkey::diagnose(facts);
    EXPECT_EQ(report.lines[1], "\u2713 driven by Lumenkey (pid " + std::to_string(lumenkey.pid()) + ")");
    EXPECT_TRUE(report.lightingCanWork);
    kill(lumenkey.pid(), SIGTERM);
    lumenkey.wait();

    // This process holds it, as the running program does; its menu's note.
    const int own = ::open(keyboard.devnode.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_EQ(flock(own, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(lumenkey::keyboardNodeNote(opener_), "\u2713 driven by Lumenkey (pid " + std::to_string(getpid()) + ")");
    close(own);
    EXPECT_EQ(lumenkey::keyboardNodeNote(opener_), "");
}

TEST_F(DoctorProbeTest, NoReadableInputNodeFailsWithTheInputGroupFix) {
    testbed_->addKeyboard();
    addKeyboardInputNode(3);
    addKeyboardInputNode(4);
    opener_.refused.insert("/dev/input/");
    const auto facts = lumenkey::gatherDoctorFacts(environment_);
    // Nodes are counted even when they cannot be opened: event3 and event4 give 2 here, and the
    // refused prefix brings the readable count to 0.
    EXPECT_EQ(facts.keyboardInputNodes, 2);
    EXPECT_EQ(facts.readableInputNodes, 0);
    const auto report = lumenkey::diagnose(facts);
    EXPECT_FALSE(report.lightingCanWork);  // and no X display either
    EXPECT_FALSE(passed(report.lines[2]));
    EXPECT_TRUE(mentions(report.lines[2], "usermod -aG input")) << report.lines[2];
}

TEST_F(DoctorProbeTest, SaysWhichKeyboardsCanBeHeardAndHowToHearTheLitOne) {
    const auto lit = testbed_->addKeyboard();
    const auto other = testbed_->addKeyboard({0x046D, 0xC31C, 0, ""});
    testbed_->addKeyboardInputNode(3, lit.usbDevice);
    testbed_->addKeyboardInputNode(4, other.usbDevice);
    addKeyboardInputNode(5);  // a keyboard with no USB parent
    // What the key-press rule's uaccess gives: the lit keyboard's node alone.
    opener_.refused = {"/dev/input/event4", "/dev/input/event5"};
    auto facts = lumenkey::gatherDoctorFacts(environment_);
    // Worked out from the nodes above: event3, event4 and event5 are all keyboards, which makes 3;
    // event3 alone hangs below the lit keyboard, which makes 1; and it is also the one node not
    // refused, so both readable counts are 1.
    EXPECT_EQ(facts.keyboardInputNodes, 3);
    EXPECT_EQ(facts.litKeyboardInputNodes, 1);
    EXPECT_EQ(facts.readableInputNodes, 1);
    EXPECT_EQ(facts.readableLitKeyboardNodes, 1);
    // Membership depends on the account that runs the tests, so this wording is checked only for
    // an account outside the group.
    if (!facts.inputGroupMember) {
        EXPECT_TRUE(mentions(lumenkey::diagnose(facts).lines[2], "lit keyboard only"));
    }

    // Nothing readable: the one command that turns the key-press rule on, with
    // what it grants, and the group.
    opener_.refused.insert("/dev/input/event3");
    // Written to the source folder and not to rules.d, so the rule is on offer but inputRuleActive
    // stays false.
    std::ofstream(dir_ / "70-lumenkey-input.rules") << "# rule\n";
    facts = lumenkey::gatherDoctorFacts(environment_);
    EXPECT_EQ(facts.readableLitKeyboardNodes, 0);
    EXPECT_FALSE(facts.inputRuleActive);
    const auto line = lumenkey::diagnose(facts).lines[2];
    EXPECT_FALSE(passed(line));
    EXPECT_TRUE(mentions(line, "read and write this keyboard's key presses: sudo lumenkey-key-access enable")) << line;
    EXPECT_TRUE(mentions(line, "usermod -aG input")) << line;
}

TEST_F(DoctorProbeTest, UnusableSettingsFileIsReportedAndLeftAlone) {
    testbed_->addKeyboard();
    addKeyboardInputNode(3);
    // The 300 opening and 300 closing brackets balance, so the text is well-formed JSON and can be
    // turned down for its depth alone.
    const std::string deep = "{\"unknownKey\": " + std::string(300, '[') + std::string(300, ']') + "}";
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"{\"effectType\": ", "does not parse"},
        {"[1, 2]", "no JSON object"},
        {deep, "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        {
            // The temporary stream closes at the end of the statement, so the whole text is on
            // disk before the doctor reads it.
            std::ofstream(dir_ / "settings.json", std::ios::trunc) << c.text;
        }
        const auto report = run();
        // Bad settings fail their own line only; they do not count against the lighting.
        EXPECT_TRUE(report.lightingCanWork);
        EXPECT_FALSE(passed(report.lines[5]));
        EXPECT_TRUE(mentions(report.lines[5], c.problem)) << report.lines[5];
        std::ifstream in(dir_ / "settings.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.text) << "the doctor changes nothing";
        EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json.corrupt"));
    }
}

// The settings lines of a report, wherever other checks put them.
std::string settingsLines(const lumenkey::DoctorReport& report) {
    std::string lines;
    for (const auto& line : report.lines) {
        // The capital and the trailing space match both "Settings file" and "Settings folder"
        // lines. Without a match the result is empty, and the checks for expected text then fail.
        if (mentions(line, "Settings ")) {
            lines += line + "\n";
        }
    }
    return lines;
}

TEST_F(DoctorProbeTest, SettingsFixesFitWhatLiesOnDisk) {
    testbed_->addKeyboard();
    addKeyboardInputNode(3);
    const auto settings = dir_ / "settings.json";
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and get the scratch folder as an
        // argument.
        void (*make)(const std::filesystem::path& dir);
        std::filesystem::path settingsPath;  // relative to dir_
        const char* expected;
    } cases[] = {
        {"a folder at the path",
         [](const std::filesystem::path& d) { std::filesystem::create_directories(d / "settings.json"); },
         "settings.json", "is a folder, not a file"},
        {"a FIFO at the path",
         [](const std::filesystem::path& d) { ASSERT_EQ(mkfifo((d / "settings.json").c_str(), 0600), 0); },
         "settings.json", "is a FIFO, not a regular file"},
        {"a file where the folder must be",
         [](const std::filesystem::path& d) { std::ofstream(d / "config") << "x"; },
         "config/lumenkey/settings.json", "config is a file, not a folder"},
        // Judged as the device it leads to, which is never replaced; the system
        // folder it lies in is nothing the program would write or create.
        {"a link to a device",
         [](const std::filesystem::path& d) { std::filesystem::create_symlink("/dev/zero", d / "settings.json"); },
         "settings.json", "is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, be it folder, FIFO or link. For a link remove_all
        // deletes the link itself and does not touch /dev/zero.
        std::filesystem::remove_all(settings);
        std::filesystem::remove_all(dir_ / "config");
        c.make(dir_);
        // In the "config" case the obstacle sits two levels above the settings file, so the report
        // has to name the part of the path that is wrong, not just the missing file.
        environment_.settingsPath = dir_ / c.settingsPath;
        // Nobody writes to the FIFO, so a plain blocking open for reading would hang here instead
        // of failing.
        const auto lines = settingsLines(run());
        EXPECT_TRUE(mentions(lines, "\u2717 ")) << lines;
        EXPECT_TRUE(mentions(lines, c.expected)) << lines;
        EXPECT_FALSE(mentions(lines, "temporary")) << lines;
        EXPECT_FALSE(mentions(lines, "Settings folder /dev")) << lines;
    }
}

TEST_F(DoctorProbeTest, AnUnreadableFileAndAReadOnlyFolderAreToldApart) {
    testbed_->addKeyboard();
    addKeyboardInputNode(3);
    std::filesystem::create_directories(dir_ / "ro" / "lumenkey");
    std::ofstream(dir_ / "ro" / "lumenkey" / "settings.json") << "{}";
    // Mode 0500 lets the owner list and enter the folder but not create files in it, so
    // settings.json has to be written beforehand.
    std::filesystem::permissions(dir_ / "ro" / "lumenkey", std::filesystem::perms(0500));
    std::ofstream(dir_ / "settings.json") << "{}";
    std::filesystem::permissions(dir_ / "settings.json", std::filesystem::perms::none);
    // File modes do not stop root, so the checks run through this helper. They collect what went
    // wrong as text, which stays empty when both reports fit.
    lumenkey::testing::expectAsUnprivileged(dir_, [this]() -> std::string {
        std::string problems;
        environment_.settingsPath = dir_ / "settings.json";
        const auto unreadable = settingsLines(run());
        // The mode is at fault and not the owner, so the advice must be chmod with no word of
        // chown.
        if (!mentions(unreadable, "cannot be read") ||
            !mentions(unreadable, "chmod u+rw '" + (dir_ / "settings.json").string() + "'") ||
            mentions(unreadable, "chown")) {
            problems += "mode 000: " + unreadable;
        }
        environment_.settingsPath = dir_ / "ro" / "lumenkey" / "settings.json";
        const auto readOnly = settingsLines(run());
        // Two findings side by side: the file itself gets its tick because it can be read, while
        // its folder is reported as not writable with a chmod for the folder.
        if (!mentions(readOnly, "\u2713 Settings file") || !mentions(readOnly, "cannot be written") ||
            !mentions(readOnly, "chmod u+rwx '" + (dir_ / "ro" / "lumenkey").string() + "'")) {
            problems += "read-only folder: " + readOnly;
        }
        return problems;
    });
}

} // namespace
