#include "app/doctor/Doctor.h"

#include "app/doctor/KeyPressAccess.h"

namespace lumenkey {
namespace {

constexpr const char* kPass = "\u2713 ";  // ✓
constexpr const char* kFail = "\u2717 ";  // ✗

std::string pass(const std::string& text) { return kPass + text; }

std::string drivenByLumenkey(pid_t holder) { return "driven by Lumenkey (pid " + std::to_string(holder) + ")"; }
std::string fail(const std::string& text, const std::string& fix) { return kFail + text + " \u2014 fix: " + fix; }

// Both udevadm steps are needed: the reload makes udev read the rule files again, and the trigger
// applies them to devices that are already present. The text ends as a plain sentence, so callers
// can append to it or put words before it.
constexpr const char* kReloadRules =
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw, then unplug and replug the "
    "keyboard";

std::string udevRuleFix(const DoctorFacts& f) {
    // With the rule already in place, installing it again would change nothing, so only applying
    // it is suggested.
    if (f.udevRuleActive) {
        return std::string("the udev rule is installed; have udev apply it: ") + kReloadRules +
               " (log out and back in if that is not enough)";
    }
    // When no copy of the rule was found, the command names the bare file, which the shell looks
    // up in the current folder.
    const std::string source = f.udevRuleSource.empty() ? "70-lumenkey.rules" : "'" + f.udevRuleSource + "'";
    return "install the udev rule: sudo install -m 644 " + source + " /etc/udev/rules.d/ && " + kReloadRules;
}

// A path as one word for the shell, whatever characters it holds.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote in the path closes the string,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The fix for a file or folder this user cannot use: the mode if it is theirs,
// the owner if it is not.
std::string accessFix(bool ownedByUser, const char* mode, const std::string& path) {
    // Only the owner (or root) may change a mode, so chmod is offered for the user's own path and
    // chown through sudo for another's. "$USER" stays in double quotes for the user's shell to
    // fill in.
    return ownedByUser ? std::string("chmod ") + mode + " " + shellQuote(path)
                       : "sudo chown \"$USER\" " + shellQuote(path);
}

// Adds exactly one line, whichever state the file is in. None of these states affects
// lightingCanWork.
void settingsFileCheck(const DoctorFacts& f, std::vector<std::string>& out) {
    const std::string& path = f.settingsPath;
    switch (f.settings) {
    case DoctorFacts::SettingsFile::absent:
        out.push_back(pass("Settings file " + path + " not written yet: defaults in use"));
        break;
    case DoctorFacts::SettingsFile::ok:
        if (f.settingsIgnoredKeys.empty()) {
            out.push_back(pass("Settings file " + path + " parses"));
        } else {
            std::string keys;
            for (const auto& key : f.settingsIgnoredKeys) {
                // The opening quote comes with the separator: keys a and b give "a", "b" with no
                // comma in front or at the end.
                keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
            }
            // The file is usable here, yet the line is marked as failed, because the named
            // settings silently differ from what the user wrote.
            out.push_back(fail("Settings file " + path + " parses, but these settings hold a number beyond the range "
                                   "of a double and read as their defaults: " + keys,
                               "edit those values in " + shellQuote(path) + " to numbers (or remove the keys)"));
        }
        break;
    case DoctorFacts::SettingsFile::corrupt:
        out.push_back(fail("Settings file " + path + " cannot be used (" + f.settingsError + ")",
                           "fix it by hand, or remove it to start from the defaults: rm " + shellQuote(path)));
        break;
    case DoctorFacts::SettingsFile::unreadable:
        out.push_back(fail("Settings file " + path + " cannot be read (" + f.settingsError + ")",
                           accessFix(f.settingsOwnedByUser, "u+rw", path)));
        break;
    case DoctorFacts::SettingsFile::notAFile:
        // The wording of settingsError picks the branch, so the text "a folder" must stay the same
        // where the facts are gathered. Otherwise a folder would get the rm advice below, and
        // plain rm refuses folders.
        if (f.settingsError == "a folder") {
            out.push_back(fail("Settings path " + path + " is a folder, not a file: changes to the settings are not "
                                   "kept",
                               "move the folder out of the way: mv " + shellQuote(path) + " " +
                                   shellQuote(path + ".folder")));
        } else {
            out.push_back(fail("Settings path " + path + " is " + f.settingsError +
                                   ", not a regular file: changes to the settings are not kept",
                               "remove it: rm " + shellQuote(path)));
        }
        break;
    }
}

// Adds a line only when the settings could not be saved. The fix is worked out before the switch
// because two of its cases share it.
void settingsFolderCheck(const DoctorFacts& f, std::vector<std::string>& out) {
    const std::string& folder = f.settingsFolderPath;
    constexpr const char* kNotKept = "changes to the settings will not be kept";
    // The folder that is in the way takes files from nobody on a read-only mount;
    // otherwise it wants its mode or its owner fixed.
    // Through a link, a folder that is not the user's is not theirs to take
    // over: the link is what to change.
    const bool linkedElsewhere = !f.settingsLinkTarget.empty() && !f.settingsFolderOwnedByUser;
    const std::string fix =
        f.settingsFolderReadOnlyFileSystem
            ? "the file system is mounted read-only: remount it read-write, or set XDG_CONFIG_HOME to a writable "
              "folder"
        : linkedElsewhere ? "link " + shellQuote(f.settingsPath) + " to a file in a folder of yours, or remove the "
                                "link to keep the settings in its place: rm " + shellQuote(f.settingsPath)
                          : accessFix(f.settingsFolderOwnedByUser, "u+rwx", folder);
    // Explains why the folder named is not the one the user expects: with a link, the target's
    // place is what counts. Without a link this adds nothing to the line.
    const std::string through =
        f.settingsLinkTarget.empty() ? std::string() : " (" + f.settingsPath + " links to " + f.settingsLinkTarget + ")";
    switch (f.settingsFolder) {
    case DoctorFacts::SettingsFolder::writable:
        return;  // said by the file's line
    case DoctorFacts::SettingsFolder::readOnly:
        out.push_back(fail("Settings folder " + folder + through + " cannot be written (" + f.settingsFolderError +
                               "): " + kNotKept,
                           fix));
        return;
    case DoctorFacts::SettingsFolder::cannotCreate:
        // A file in the folder's place is no matter of permissions, so the shared fix does not
        // apply; the file is renamed by adding .file to its name.
        if (f.settingsFolderIsFile) {
            out.push_back(fail("Settings folder cannot be created: " + folder + " is a file, not a folder; " +
                                   kNotKept,
                               "move the file out of the way: mv " + shellQuote(folder) + " " +
                                   shellQuote(folder + ".file")));
        } else {
            out.push_back(fail("Settings folder cannot be created in " + folder + through + " (" +
                                   f.settingsFolderError + "): " + kNotKept,
                               fix));
        }
        return;
    }
}

// Said only when nothing tells the program that the user is away (the logind
// session also shows in the key-press line). The lighting works either way, so
// this never decides the exit status.
void awayCheck(const DoctorFacts& f, std::vector<std::string>& out) {
    // Either source is enough to learn that the user is away, so the line appears only when both
    // are lacking.
    if (!f.logindSession.empty() || f.screenSaverService) {
        return;
    }
    const std::string why = f.logindProblem.empty() ? std::string("no logind session") : f.logindProblem;
    out.push_back(fail("Nothing tells when you are away (" + why +
                           "; no screensaver service on the session bus): the lighting stays as it is while the "
                           "screen is locked or idle",
                       "nothing to do if that suits you; otherwise log in through a display manager, so that "
                       "logind keeps your session, or run a screensaver that serves org.freedesktop.ScreenSaver"));
}

// Said only when the music cannot be heard; the lighting works either way, so
// this never decides the exit status.
void soundCheck(const DoctorFacts& f, std::vector<std::string>& out) {
    if (f.soundServer == DoctorFacts::SoundServer::output) {
        return;
    }
    const bool noServer = f.soundServer == DoctorFacts::SoundServer::noServer;
    const std::string what = noServer ? "no sound server" : "no sound server output";
    const std::string fix = noServer ? "start PipeWire in your session: systemctl --user start pipewire wireplumber"
                                     : "connect or turn on an output device: the background listens to the "
                                       "default output";
    out.push_back(fail("Audio Spectrum: " + what + " (" + f.soundServerProblem +
                           "): with that background every key stays dark",
                       "nothing to do unless you want the keys to follow the music; otherwise " + fix));
}

// Said only on a desktop that keeps its windows to itself; like the sound,
// never decides the exit status.
void focusCheck(const DoctorFacts& f, std::vector<std::string>& out) {
    if (f.focusFollowed) {
        return;
    }
    out.push_back(fail("profiles per application: not available on this desktop (it tells no program which "
                       "window is in front)",
                       "nothing to do: profiles still switch from the menu, lumenkeyctl profile and the bus; the "
                       "rules work in X11 sessions and on sway"));
}

void settingsChecks(const DoctorFacts& f, std::vector<std::string>& out) {
    settingsFileCheck(f, out);
    settingsFolderCheck(f, out);
}

// A process gets its groups at login, so usermod alone does not change the running session; the
// text therefore asks for a new login.
std::string inputGroupFix() {
    return std::string(kInputGroupJoin) + ", then log out and back in (the new group needs a new login)";
}

// Which keyboards can be heard, through what, and what that lets other programs do.
std::string keyAccessText(const DoctorFacts& f) {
    const std::string counts =
        std::to_string(f.readableInputNodes) + " of " + std::to_string(f.keyboardInputNodes) + " keyboard input devices";
    if (f.inputGroupMember) {
        return "Key presses can be read from every keyboard (" + counts +
               ") through the input group: every program you run can read every keyboard, at any time, in every "
               "session";
    }
    // Equal counts mean that every readable node belongs to the lit keyboard: 2 readable and 2 of
    // them lit gives this text. With 3 readable and 2 lit, another keyboard is open as well, and
    // only the counts are stated.
    if (f.readableLitKeyboardNodes > 0 && f.readableLitKeyboardNodes == f.readableInputNodes) {
        return "Key presses can be read from the lit keyboard only (" + counts +
               ") through the udev rule's uaccess: while your session is the active one at the seat, every program "
               "you run can read and write that keyboard's input devices (to stop sharing them: " +
               kKeyPressAccessDisable + ")";
    }
    return "Key presses can be read from " + counts;
}

std::string keyAccessFix(const DoctorFacts& f) {
    // The key-press rule serves the lit keyboard, so with none of its input nodes present, joining
    // the group is the only advice left.
    if (f.litKeyboardInputNodes == 0) {
        return inputGroupFix();
    }
    // Triggers the input subsystem, unlike kReloadRules, which triggers hidraw: key presses and
    // lighting go through different device nodes.
    constexpr const char* kApply = "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=input";
    std::string rule;
    if (f.inputRuleActive) {
        rule = std::string("the key-press udev rule is installed; have udev apply it: ") + kApply +
               " (it serves only while your session is the active one at the seat)";
    } else {
        rule = std::string(kKeyPressAccessGrant) + ": " + kKeyPressAccessEnable;
    }
    // The group is offered second, as the wider grant: it opens every keyboard, while the rule
    // opens one.
    return rule + "; or, for every keyboard: " + inputGroupFix();
}

} // namespace

DoctorReport diagnose(const DoctorFacts& f) {
    DoctorReport report;
    auto& out = report.lines;

    if (f.keyboardAttached) {
        out.push_back(pass("Keyboard attached (Razer Ornata Chroma V2, USB 1532:025D)"));
    } else {
        out.push_back(fail("Keyboard not attached (Razer Ornata Chroma V2, USB 1532:025D)",
                           "plug the keyboard in (a hub or another port if it is plugged in already)"));
    }

    bool deviceOk = false;
    if (!f.keyboardAttached) {
        out.push_back(fail("Keyboard lighting interface not checked", "plug the keyboard in first"));
    } else {
        switch (f.hidraw) {
        case DoctorFacts::HidrawAccess::ok:
            deviceOk = true;
            out.push_back(pass("Keyboard lighting interface " + f.hidrawNode + " can be opened by this user"));
            break;
        case DoctorFacts::HidrawAccess::drivenByLumenkey:
            // Lumenkey is running and has the keyboard: nothing stands in its way.
            deviceOk = true;
            out.push_back(pass(drivenByLumenkey(f.hidrawHolder)));
            break;
        case DoctorFacts::HidrawAccess::noNode:
            out.push_back(fail("Keyboard lighting interface (hidraw) not found",
                               "make sure the kernel's hidraw support is loaded: sudo modprobe hid && sudo modprobe "
                               "usbhid, then replug the keyboard"));
            break;
        case DoctorFacts::HidrawAccess::denied:
            out.push_back(fail("Keyboard lighting interface " + f.hidrawNode + " cannot be opened by this user",
                               udevRuleFix(f)));
            break;
        case DoctorFacts::HidrawAccess::heldByOther:
            out.push_back(fail("Keyboard lighting interface " + f.hidrawNode + " is held by another program",
                               "quit the other program that drives the keyboard's lighting (another lumenkey, or "
                               "an RGB tool), then run lumenkey again"));
            break;
        }
    }

    const bool evdevOk = f.readableInputNodes > 0;
    // Whether presses typed at a lock screen or in another session stay dark.
    std::string privacy;
    if (!f.logindSession.empty()) {
        privacy = "; presses typed while logind session " + f.logindSession +
                  " is locked or not the active one light no key";
    } else if (!f.logindProblem.empty()) {
        privacy = "; " + f.logindProblem + ": presses typed at a lock screen or in another session light keys too";
    }
    if (evdevOk) {
        out.push_back(pass(keyAccessText(f) + privacy));
    } else if (f.keyboardInputNodes == 0) {
        out.push_back(fail("No keyboard input device found under /dev/input",
                           "plug a keyboard in; if one is attached, check that udev is running"));
    } else {
        out.push_back(fail("Key presses cannot be read: no keyboard input device is readable by this user" + privacy,
                           keyAccessFix(f)));
    }

    const bool waylandSession = f.session == linux_input::DesktopSession::wayland;
    if (f.x11XInput2 && waylandSession) {
        out.push_back(pass("X display with XInput2 reachable: X11 applications only (this is a Wayland session and "
                           "the display is Xwayland, which does not see keys typed into Wayland windows)"));
    } else if (f.x11XInput2) {
        out.push_back(pass("X display with XInput2 reachable: key presses in X11 applications are seen"));
    } else if (waylandSession) {
        out.push_back(fail("No X display with XInput2 (Wayland session)",
                           "nothing to do if the keyboard input check passes: it serves on Wayland"));
    } else {
        out.push_back(fail("No X display with XInput2 reachable",
                           "run lumenkey inside your desktop session (DISPLAY must be set), or rely on the "
                           "keyboard input check"));
    }

    if (f.trayHost) {
        out.push_back(pass("System tray present"));
    } else if (f.trayHostSilent) {
        // The tray mode keeps asking such a tray, and shows the icon once it answers.
        out.push_back(fail("System tray does not answer (its panel is busy or stopped)",
                           "lumenkey keeps asking and shows its icon once the panel answers; if it stays "
                           "silent, restart the panel, or run lumenkey --headless"));
    } else {
        out.push_back(fail("No system tray present",
                           "run lumenkey --headless, or: systemctl --user enable --now lumenkey.service"));
    }

    settingsChecks(f, out);
    awayCheck(f, out);
    soundCheck(f, out);
    focusCheck(f, out);

    const bool x11HearsSession = f.x11XInput2 && !waylandSession;
    report.lightingCanWork = f.keyboardAttached && deviceOk && (evdevOk || x11HearsSession);
    return report;
}

std::string deviceAccessNote(DoctorFacts::HidrawAccess access, pid_t holder) {
    switch (access) {
    case DoctorFacts::HidrawAccess::ok: return {};
    case DoctorFacts::HidrawAccess::drivenByLumenkey: return pass(drivenByLumenkey(holder));
    case DoctorFacts::HidrawAccess::noNode: return "no lighting interface \u2014 see lumenkey --doctor";
    case DoctorFacts::HidrawAccess::denied: return "no access \u2014 see lumenkey --doctor";
    case DoctorFacts::HidrawAccess::heldByOther: return "in use by another program";
    }
    return {};
}

} // namespace lumenkey
