#include "app/doctor/Doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using lumenkey::diagnose;
using lumenkey::DoctorFacts;

namespace {

// The baseline the tables spoil. Facts not named here, such as the session, the udev rules, logind
// and the lit keyboard's nodes, keep the defaults of DoctorFacts, so a change to a default can
// alter what the rows below test. It is returned by value, so one row's changes can't reach the
// next.
DoctorFacts healthy() {
    DoctorFacts f;
    f.keyboardAttached = true;
    f.hidraw = DoctorFacts::HidrawAccess::ok;
    f.hidrawNode = "/dev/hidraw2";
    f.keyboardInputNodes = 2;
    f.readableInputNodes = 2;
    f.x11XInput2 = true;
    f.trayHost = true;
    f.screenSaverService = true;
    f.settings = DoctorFacts::SettingsFile::ok;
    f.settingsPath = "/home/u/.config/lumenkey/settings.json";
    return f;
}

// rfind with position 0 can match at the very start only, so the rest of a long line is not
// searched. A prefix longer than the string gives npos and therefore false.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

TEST(Doctor, HealthyMachinePassesEveryCheck) {
    const auto report = diagnose(healthy());
    EXPECT_TRUE(report.lightingCanWork);
    ASSERT_EQ(report.lines.size(), 6u);
    for (const auto& line : report.lines) {
        EXPECT_TRUE(startsWith(line, "\u2713 ")) << line;
    }
}

TEST(Doctor, EachFailureNamesItsFixAndDecidesTheExitStatus) {
    struct Case {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing. A row
        // must therefore write all its values inside its own lambda.
        void (*spoil)(DoctorFacts&);
        // Zero-based position in report.lines, so 2 is the key-press line and 5 the settings file.
        size_t failingLine;
        const char* fixMentions;
        bool lightingCanWork;
    };
    const Case cases[] = {
        {"keyboard missing", [](DoctorFacts& f) { f.keyboardAttached = false; }, 0, "plug the keyboard in", false},
        {"node not accessible, rule not installed",
         [](DoctorFacts& f) {
             // The same denied access has two fixes, chosen by the rule's state. With a rule
             // source but no active rule the line gives the install command with the path quoted;
             // in the next row the rule is active, so reloading udev is the advice.
             f.hidraw = DoctorFacts::HidrawAccess::denied;
             f.udevRuleSource = "/usr/share/doc/lumenkey/70-lumenkey.rules";
         },
         1, "sudo install -m 644 '/usr/share/doc/lumenkey/70-lumenkey.rules' /etc/udev/rules.d/", false},
        {"node not accessible, rule installed",
         [](DoctorFacts& f) {
             f.hidraw = DoctorFacts::HidrawAccess::denied;
             f.udevRuleActive = true;
         },
         1, "rule is installed; have udev apply it: sudo udevadm control --reload", false},
        {"node held elsewhere", [](DoctorFacts& f) { f.hidraw = DoctorFacts::HidrawAccess::heldByOther; }, 1,
         "quit the other program", false},
        {"no readable input node, X11 serves",
         [](DoctorFacts& f) { f.readableInputNodes = 0; }, 2, "usermod -aG input", true},
        {"no readable input node and no X11",
         [](DoctorFacts& f) {
             // With the input nodes and the X display both gone nothing can hear keys, so lighting
             // can't work. The row before loses just the nodes and still passes, because X11
             // serves in the default session.
             f.readableInputNodes = 0;
             f.x11XInput2 = false;
         },
         2, "log out and back in", false},
        {"lit keyboard's input devices not readable, key rule not installed",
         [](DoctorFacts& f) {
             // One input device belongs to the lit keyboard and none is readable. That count turns
             // the advice from joining the input group to enabling access for this keyboard, and
             // the text must spell out what the user grants by it.
             f.readableInputNodes = 0;
             f.litKeyboardInputNodes = 1;
             f.inputRuleSource = "/usr/share/lumenkey/70-lumenkey-input.rules";
         },
         2,
         "fix: to let Lumenkey, and every other program of yours while your session is active, read and write this "
         "keyboard's key presses: sudo lumenkey-key-access enable",
         true},
        {"lit keyboard's input devices not readable, key rule installed",
         [](DoctorFacts& f) {
             f.readableInputNodes = 0;
             f.litKeyboardInputNodes = 1;
             f.inputRuleActive = true;
         },
         2, "key-press udev rule is installed; have udev apply it", true},
        {"Wayland without X11, evdev serves",
         [](DoctorFacts& f) {
             // The X display's line fails, yet lighting still works: healthy() leaves two readable
             // input nodes, and those serve on Wayland too.
             f.x11XInput2 = false;
             f.session = lumenkey::linux_input::DesktopSession::wayland;
         },
         3, "serves on Wayland", true},
        {"no tray", [](DoctorFacts& f) { f.trayHost = false; }, 4, "--headless", true},
        {"a tray that does not answer",
         [](DoctorFacts& f) {
             // Both flags are needed for this wording. With trayHost false alone, as in the row
             // before, the line suggests --headless; a silent host makes it say that the icon will
             // come later.
             f.trayHost = false;
             f.trayHostSilent = true;
         },
         4, "shows its icon once the panel answers", true},
        {"corrupt settings",
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::corrupt;
             f.settingsError = "syntax error at byte 3";
         },
         5, "rm '/home/u/.config/lumenkey/settings.json'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = healthy();
        c.spoil(facts);
        const auto report = diagnose(facts);
        EXPECT_EQ(report.lightingCanWork, c.lightingCanWork);
        // An ASSERT, because the next line indexes the vector and a short report would be read out
        // of bounds. When it fails it ends the whole test, so the rows after it are not tried.
        ASSERT_GT(report.lines.size(), c.failingLine);
        const auto& line = report.lines[c.failingLine];
        EXPECT_TRUE(startsWith(line, "\u2717 ")) << line;
        EXPECT_NE(line.find(c.fixMentions), std::string::npos) << line;
    }
}

// Which source hears the whole session depends on the session: the X display of
// an X11 session does, Xwayland in a Wayland session hears X11 applications only,
// and the keyboard input devices serve in every session.
TEST(Doctor, KeyCaptureCountsOnlySourcesThatHearTheWholeSession) {
    using lumenkey::linux_input::DesktopSession;
    struct Case {
        DesktopSession session;
        bool evdev;
        bool x11;
        bool lightingCanWork;
        const char* x11Line;  // the start of the X display's line
    };
    const Case cases[] = {
        {DesktopSession::x11, false, true, true, "\u2713 X display with XInput2 reachable: key presses in X11"},
        {DesktopSession::x11, true, false, true, "\u2717 No X display with XInput2 reachable"},
        {DesktopSession::wayland, false, true, false, "\u2713 X display with XInput2 reachable: X11 applications only"},
        {DesktopSession::wayland, true, true, true, "\u2713 X display with XInput2 reachable: X11 applications only"},
        {DesktopSession::wayland, true, false, true, "\u2717 No X display with XInput2 (Wayland session)"},
        {DesktopSession::wayland, false, false, false, "\u2717 No X display with XInput2 (Wayland session)"},
        {DesktopSession::none, false, false, false, "\u2717 No X display with XInput2 reachable"},
        // The rest of the table: the manual's rule (the keyboard input check, or
        // the X display's outside Wayland) in every session.
        {DesktopSession::x11, true, true, true, "\u2713 X display with XInput2 reachable: key presses in X11"},
        {DesktopSession::x11, false, false, false, "\u2717 No X display with XInput2 reachable"},
        {DesktopSession::none, true, false, true, "\u2717 No X display with XInput2 reachable"},
        {DesktopSession::none, false, true, true, "\u2713 X display with XInput2 reachable: key presses in X11"},
        {DesktopSession::none, true, true, true, "\u2713 X display with XInput2 reachable: key presses in X11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "session " << static_cast<int>(c.session) << " evdev " << c.evdev
                                          << " x11 " << c.x11);
        auto facts = healthy();
        facts.session = c.session;
        facts.readableInputNodes = c.evdev ? 2 : 0;
        facts.x11XInput2 = c.x11;
        const auto report = diagnose(facts);
        EXPECT_EQ(report.lightingCanWork, c.lightingCanWork);
        ASSERT_GT(report.lines.size(), 3u);
        EXPECT_TRUE(startsWith(report.lines[3], c.x11Line)) << report.lines[3];
    }
}

TEST(Doctor, SessionTypeComesFromTheSessionThenTheDisplaysNamed) {
    using lumenkey::linux_input::DesktopSession;
    using lumenkey::linux_input::desktopSessionFrom;
    struct Case {
        const char* type;
        const char* wayland;
        const char* x11;
        DesktopSession expected;
    };
    // A type of x11 or wayland outranks the displays: the second row stays x11 although wayland-1
    // is named. A type of tty settles nothing, so the displays decide, and wayland-1 wins over :1
    // in the third row.
    const Case cases[] = {
        {"wayland", "", ":0", DesktopSession::wayland},       // Xwayland named by DISPLAY
        {"x11", "wayland-1", ":0", DesktopSession::x11},      // a nested compositor in an X11 session
        {"tty", "wayland-1", ":1", DesktopSession::wayland},  // a compositor started from a console
        {"", "", ":0", DesktopSession::x11},
        {"tty", "", "", DesktopSession::none},
    };
    for (const auto& c : cases) {
        // The leading std::string is needed because two char pointers can't be added. The second
        // row is traced as x11/wayland-1/:0.
        SCOPED_TRACE(std::string(c.type) + "/" + c.wayland + "/" + c.x11);
        EXPECT_EQ(desktopSessionFrom(c.type, c.wayland, c.x11), c.expected);
    }
}

// The file's line (5) and, when the folder cannot take the file, a line of
// the folder's own after it (6).
TEST(Doctor, SettingsFixesFitTheFault) {
    struct Case {
        const char* name;
        // Also fixes the size of the report: 5 means six lines, 6 means a seventh line about the
        // folder.
        size_t failingLine;
        void (*spoil)(DoctorFacts&);
        const char* lineMentions;
        const char* fixMentions;
    };
    const Case cases[] = {
        {"own file with mode 000", 5,
         [](DoctorFacts& f) {
             // Ownership stays as healthy() has it, and chmod is the fix expected. The next row
             // clears settingsOwnedByUser, where chmod would be refused to the user, and expects
             // chown through sudo.
             f.settings = DoctorFacts::SettingsFile::unreadable;
             f.settingsError = "Permission denied";
         },
         "cannot be read (Permission denied)", "fix: chmod u+rw '/home/u/.config/lumenkey/settings.json'"},
        {"another user's file", 5,
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::unreadable;
             f.settingsOwnedByUser = false;
         },
         "cannot be read", "fix: sudo chown \"$USER\" '/home/u/.config/lumenkey/settings.json'"},
        {"a folder at the path", 5,
         [](DoctorFacts& f) {
             // settingsError is worked into the sentence here and also goes with a different fix:
             // a folder is moved aside under a .folder suffix, whereas a FIFO is removed.
             f.settings = DoctorFacts::SettingsFile::notAFile;
             f.settingsError = "a folder";
         },
         "is a folder, not a file", "mv '/home/u/.config/lumenkey/settings.json' "
                                   "'/home/u/.config/lumenkey/settings.json.folder'"},
        {"a FIFO at the path", 5,
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::notAFile;
             f.settingsError = "a FIFO";
         },
         "is a FIFO, not a regular file", "rm '/home/u/.config/lumenkey/settings.json'"},
        {"a number beyond a double", 5,
         [](DoctorFacts& f) { f.settingsIgnoredKeys = {"bgSolidRed", "maxRadius"}; },
         "read as their defaults: \"bgSolidRed\", \"maxRadius\"", "edit those values"},
        {"a path with a quote", 5,
         [](DoctorFacts& f) {
             // A single quote can't stand inside a single-quoted shell word. The path has to close
             // the quotes, add an escaped quote and open them again, or the printed rm command
             // would not parse when pasted.
             f.settings = DoctorFacts::SettingsFile::corrupt;
             f.settingsPath = "/home/o'neil/settings.json";
         },
         "cannot be used", "rm '/home/o'\\''neil/settings.json'"},
        {"read-only folder of the user", 6,
         [](DoctorFacts& f) {
             f.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
             f.settingsFolderPath = "/home/u/.config/lumenkey";
             f.settingsFolderError = "Permission denied";
         },
         "Settings folder /home/u/.config/lumenkey cannot be written (Permission denied): changes to the settings "
         "will not be kept",
         "fix: chmod u+rwx '/home/u/.config/lumenkey'"},
        {"read-only folder of another user", 6,
         [](DoctorFacts& f) {
             f.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
             f.settingsFolderPath = "/home/u/.config/lumenkey";
             f.settingsFolderOwnedByUser = false;
         },
         "cannot be written", "fix: sudo chown \"$USER\" '/home/u/.config/lumenkey'"},
        {"read-only file system", 6,
         [](DoctorFacts& f) {
             // Changing modes or owners has no effect on a file system mounted read-only, so this
             // flag must lead to the remount advice.
             f.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
             f.settingsFolderReadOnlyFileSystem = true;
         },
         "cannot be written", "remount it read-write"},
        {"folder cannot be created in a parent", 6,
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::absent;
             f.settingsFolder = DoctorFacts::SettingsFolder::cannotCreate;
             // For cannotCreate the path is the parent in which creation failed, not the settings
             // folder itself, and chmod has to name that parent.
             f.settingsFolderPath = "/home/u/.config";
             f.settingsFolderError = "Permission denied";
         },
         "Settings folder cannot be created in /home/u/.config (Permission denied)",
         "fix: chmod u+rwx '/home/u/.config'"},
        {"a link into a folder of another user", 6,
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::absent;
             f.settingsLinkTarget = "/etc/lumenkey.json";
             f.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
             f.settingsFolderPath = "/etc";
             f.settingsFolderOwnedByUser = false;
         },
         "Settings folder /etc (/home/u/.config/lumenkey/settings.json links to /etc/lumenkey.json) cannot be written",
         "or remove the link to keep the settings in its place: rm '/home/u/.config/lumenkey/settings.json'"},
        {"a link into a folder of the user's", 6,
         [](DoctorFacts& f) {
             // Same kind of link, but the target folder is the user's own, so the usual chmod
             // applies to it and the settings file still reads as ok.
             f.settingsLinkTarget = "/home/u/dotfiles/lumenkey.json";
             f.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
             f.settingsFolderPath = "/home/u/dotfiles";
         },
         "cannot be written", "fix: chmod u+rwx '/home/u/dotfiles'"},
        {"a file where the folder must be", 6,
         [](DoctorFacts& f) {
             f.settings = DoctorFacts::SettingsFile::absent;
             f.settingsFolder = DoctorFacts::SettingsFolder::cannotCreate;
             f.settingsFolderPath = "/home/u/.config";
             f.settingsFolderIsFile = true;
         },
         "/home/u/.config is a file, not a folder", "mv '/home/u/.config' '/home/u/.config.file'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = healthy();
        c.spoil(facts);
        const auto report = diagnose(facts);
        EXPECT_TRUE(report.lightingCanWork);
        ASSERT_EQ(report.lines.size(), c.failingLine + 1);
        // A folder fault must not spoil the file's own line. That includes the rows where the file
        // is absent: not having settings yet counts as a pass.
        if (c.failingLine == 6) {
            EXPECT_TRUE(startsWith(report.lines[5], "\u2713 ")) << "the file itself is fine: " << report.lines[5];
        }
        const auto& line = report.lines.back();
        EXPECT_TRUE(startsWith(line, "\u2717 ")) << line;
        EXPECT_NE(line.find(c.lineMentions), std::string::npos) << line;
        EXPECT_NE(line.find(c.fixMentions), std::string::npos) << line;
        // Compares two yes-or-no answers, so it fails both when an expected chown is missing and
        // when one appears for something the user already owns.
        EXPECT_EQ(line.find("chown") != std::string::npos,
                  std::string(c.fixMentions).find("chown") != std::string::npos)
            << "chown only for what another user owns: " << line;
        EXPECT_EQ(line.find("temporary"), std::string::npos) << line;
    }
}

TEST(Doctor, KeyAccessLineSaysWhichKeyboardsAreHeardAndThroughWhat) {
    struct Case {
        const char* name;
        void (*set)(DoctorFacts&);
        const char* says;
        // Text that must be absent. It catches a line that mixes two explanations, such as naming
        // uaccess to a user who has access through the input group.
        const char* saysNot;
    };
    const Case cases[] = {
        {"the input group",
         [](DoctorFacts& f) {
             f.inputGroupMember = true;
             // Group membership with 2 of 2 devices readable gives the wording for every keyboard.
             // The rule's row has 1 of 3 readable, that one being the lit keyboard's, and no
             // membership.
             f.litKeyboardInputNodes = f.readableLitKeyboardNodes = 1;
         },
         "every keyboard (2 of 2 keyboard input devices) through the input group: every program you run can read "
         "every keyboard, at any time, in every session",
         "uaccess"},
        {"the key-press rule",
         [](DoctorFacts& f) {
             f.keyboardInputNodes = 3;
             f.readableInputNodes = f.litKeyboardInputNodes = f.readableLitKeyboardNodes = 1;
         },
         "the lit keyboard only (1 of 3 keyboard input devices) through the udev rule's uaccess: while your session "
         "is the active one at the seat, every program you run can read and write that keyboard's input devices",
         "input group"},
        {"neither (another grant)", [](DoctorFacts&) {}, "from 2 of 2 keyboard input devices", "through"},
        {"logind followed", [](DoctorFacts& f) { f.logindSession = "3"; },
         "; presses typed while logind session 3 is locked or not the active one light no key", "light keys too"},
        {"no logind",
         [](DoctorFacts& f) { f.logindProblem = "no logind on the system bus (The name is not activatable)"; },
         "; no logind on the system bus (The name is not activatable): presses typed at a lock screen or in another "
         "session light keys too",
         "light no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = healthy();
        c.set(facts);
        // auto copies the string out of a temporary report. A reference here would dangle as soon
        // as the statement ends.
        const auto line = diagnose(facts).lines[2];
        EXPECT_TRUE(startsWith(line, "\u2713 ")) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(line.find(c.saysNot), std::string::npos) << line;
    }
}

namespace lumenkey {
namespace {

TEST(Doctor, TheDeviceNoteFollowsTheLightingInterfaceCheck) {
    using A = DoctorFacts::HidrawAccess;
    // Missing and denied access send the user to --doctor for the fix, while a node held by
    // another program gets a note that stands by itself.
    const std::pair<A, const char*> cases[] = {
        {A::ok, ""},
        {A::noNode, "no lighting interface \u2014 see lumenkey --doctor"},
        {A::denied, "no access \u2014 see lumenkey --doctor"},
        {A::heldByOther, "in use by another program"},
    };
    for (const auto& [access, note] : cases) {
        EXPECT_EQ(deviceAccessNote(access), note);
    }
}

} // namespace
} // namespace lumenkey

TEST(Doctor, ALastLineSaysWhenNothingTellsThatTheUserIsAwayAndNeverDecidesTheExitStatus) {
    struct Case {
        const char* logindSession;
        bool screenSaver;
        bool said;
    };
    // Either source is enough: a logind session without a screensaver service keeps the report
    // silent, and so does the reverse. The extra line comes when both are missing.
    const Case cases[] = {{"3", true, false}, {"3", false, false}, {"", true, false}, {"", false, true}};
    const std::string line = "\u2717 Nothing tells when you are away (no logind on the system bus (gone); no "
                             "screensaver service on the session bus)";
    for (const Case& c : cases) {
        DoctorFacts f = healthy();
        f.logindSession = c.logindSession;
        // The problem text is set just for rows without a session. It reappears inside the
        // expected line, which is why that line has one bracket within another.
        f.logindProblem = *c.logindSession == '\0' ? "no logind on the system bus (gone)" : "";
        f.screenSaverService = c.screenSaver;
        const auto report = diagnose(f);
        EXPECT_TRUE(report.lightingCanWork);
        EXPECT_EQ(startsWith(report.lines.back(), line), c.said) << report.lines.back();
        // The extra line is the seventh, after the settings file's. It starts with a cross, yet
        // lightingCanWork stays true, so a failed mark alone does not mean a failing exit status.
        EXPECT_EQ(report.lines.size(), c.said ? 7u : 6u);
    }
}

TEST(Doctor, ALineSaysWhenTheMusicCannotBeHeardAndNeverDecidesTheExitStatus) {
    struct Case {
        DoctorFacts::SoundServer found;
        const char* problem;
        const char* says;
        const char* fixMentions;
    };
    const Case cases[] = {
        {DoctorFacts::SoundServer::noServer, "cannot connect to PipeWire: No such file or directory",
         "\u2717 Audio Spectrum: no sound server (cannot connect to PipeWire: No such file or directory)",
         "systemctl --user start pipewire wireplumber"},
        {DoctorFacts::SoundServer::noOutput, "PipeWire has no output to listen to",
         "\u2717 Audio Spectrum: no sound server output (PipeWire has no output to listen to)", "default output"},
    };
    for (const Case& c : cases) {
        DoctorFacts f = healthy();
        f.soundServer = c.found;
        f.soundServerProblem = c.problem;
        const auto report = diagnose(f);
        EXPECT_TRUE(report.lightingCanWork);
        ASSERT_EQ(report.lines.size(), 7u);
        EXPECT_TRUE(startsWith(report.lines.back(), c.says)) << report.lines.back();
        EXPECT_NE(report.lines.back().find(c.fixMentions), std::string::npos) << report.lines.back();
    }
}

TEST(Doctor, ADesktopThatKeepsItsWindowsToItselfIsSaidAndNeverDecidesTheExitStatus) {
    DoctorFacts f = healthy();
    EXPECT_EQ(diagnose(f).lines.size(), 6u) << "said only where it applies";
    f.focusFollowed = false;
    const auto report = diagnose(f);
    EXPECT_TRUE(report.lightingCanWork);
    ASSERT_EQ(report.lines.size(), 7u);
    EXPECT_TRUE(startsWith(report.lines.back(), "\u2717 profiles per application: not available on this desktop"))
        << report.lines.back();
}
