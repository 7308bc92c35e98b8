#pragma once

#include "lowlevel/linux/DesktopSession.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey {

// Joining the "input" group: every keyboard's presses, for every program of the
// user, at any time (takes a new login).
inline constexpr const char* kInputGroupJoin = "sudo usermod -aG input \"$USER\"";

// What `lumenkey --doctor` found out about this machine and this user. Gathered
// by probes that only look (DoctorProbe.h); judged by diagnose(), which is pure.
struct DoctorFacts {
    bool keyboardAttached = false;

    enum class HidrawAccess {
        ok,                // a keyboard node opens read-write and is not locked by anyone
        drivenByLumenkey,  // this user's Lumenkey holds the node (hidrawHolder): it lights the keyboard
        noNode,       // the keyboard is attached but no hidraw node of its interface 2 exists
        denied,       // the node exists but this user may not open it read-write
        heldByOther,  // the node opens but another program holds it exclusively
    };
    HidrawAccess hidraw = HidrawAccess::noNode;
    std::string hidrawNode;  // e.g. /dev/hidraw3, when there is one
    pid_t hidrawHolder = 0;  // drivenByLumenkey: the copy that holds it

    bool udevRuleActive = false;  // 70-lumenkey.rules lies in a folder udev reads
    std::string udevRuleSource;   // a copy of the rule to install from, when one was found

    int keyboardInputNodes = 0;  // /dev/input/event* nodes udev marks as keyboards
    int readableInputNodes = 0;  // of those, how many this user can read
    int litKeyboardInputNodes = 0;     // of the keyboard nodes, those of the lit keyboard
    int readableLitKeyboardNodes = 0;  // of those, how many this user can read
    bool inputGroupMember = false;     // this user is in the "input" group (every keyboard)
    bool inputRuleActive = false;      // 70-lumenkey-input.rules lies in a folder udev reads
    std::string inputRuleSource;       // the installed copy of that rule (not active), when one was found
    std::string logindSession;         // the logind session followed for the lock screen, if one was found
    std::string logindProblem;         // else why not (no system bus, no logind, no session)
    bool screenSaverService = false;   // a screensaver on the session bus says whether it is active

    bool x11XInput2 = false;  // an X display with XInput2 is reachable
    // In a Wayland session that display is Xwayland: it hears X11 applications only.
    linux_input::DesktopSession session = linux_input::DesktopSession::none;

    // What the background that follows the music can hear: a PipeWire server
    // with an output, or why not (soundServerProblem).
    enum class SoundServer { output, noServer, noOutput };
    SoundServer soundServer = SoundServer::output;
    std::string soundServerProblem;

    // The desktop says which window is in front (X11's EWMH, sway's IPC), so
    // that profiles can follow the application in front.
    bool focusFollowed = true;

    bool trayHost = false;        // a system tray host is present
    bool trayHostSilent = false;  // none found, and a tray's watcher or display did not answer in time

    enum class SettingsFile {
        absent,      // not written yet
        ok,          // usable (settingsIgnoredKeys may name keys read as absent)
        corrupt,     // the program moves it aside at start (settingsError says why)
        unreadable,  // this user cannot read it (settingsError)
        notAFile,    // a folder, FIFO or device lies there (settingsError names which)
    };
    SettingsFile settings = SettingsFile::absent;
    std::string settingsPath;
    std::string settingsLinkTarget;  // where settingsPath leads, when it is a symbolic link
    std::string settingsError;
    bool settingsOwnedByUser = true;             // of what lies at settingsPath
    std::vector<std::string> settingsIgnoredKeys;  // numbers beyond the range of a double

    enum class SettingsFolder {
        writable,      // the settings can be saved
        readOnly,      // settingsFolderPath exists but takes no files from this user
        cannotCreate,  // the folder is missing and settingsFolderPath stops it being made
    };
    SettingsFolder settingsFolder = SettingsFolder::writable;
    std::string settingsFolderPath;
    std::string settingsFolderError;
    bool settingsFolderReadOnlyFileSystem = false;
    bool settingsFolderOwnedByUser = true;
    bool settingsFolderIsFile = false;  // cannotCreate: a file stands where a folder must be
};

struct DoctorReport {
    std::vector<std::string> lines;  // one per check, each starting with ✓ or ✗
    bool lightingCanWork = false;    // the exit status: 0 when true, 1 when false
};

// Judges the facts: one line per check, with the one command or step that fixes
// each failed check. The lighting can work when the keyboard is attached, its
// node can be opened, and key presses of the whole session can be heard: from
// the keyboard input devices, or from the X display of an X11 session (not from
// Xwayland, which hears X11 applications only).
DoctorReport diagnose(const DoctorFacts& facts);

// What the menu writes next to an attached keyboard whose lighting interface
// cannot be opened, from the same finding as the doctor's check ("" when it
// can); `holder` is the Lumenkey that holds it (drivenByLumenkey).
std::string deviceAccessNote(DoctorFacts::HidrawAccess access, pid_t holder = 0);

} // namespace lumenkey
