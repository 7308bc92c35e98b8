#include "app/doctor/DoctorProbe.h"

#include "app/audio/linux/SoundServerProbe.h"
#include "app/bus/InstanceTakeover.h"
#include "app/bus/LockTable.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "app/settings/SettingsFile.h"
#include "app/settings/SettingsText.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/HidrawBackend.h"
#include "lowlevel/linux/KeyboardEventNodes.h"
#include "lowlevel/linux/LogindSession.h"
#include "lowlevel/linux/UdevHandles.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/Clock.h"
#include "platform/Executable.h"
#include "platform/PollEventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumenkey {

// O_CLOEXEC is added whatever flags the caller passes, so a program started while the node is open
// does not inherit the descriptor.
int SystemNodeOpener::open(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }

namespace {

// The node open as `fd` could not be locked: by whom.
DoctorFacts::HidrawAccess heldBy(int fd, pid_t& holder) {
    holder = flockHolder(fd).value_or(0);
    return holder > 0 && isLumenkeyOfOurs(holder) ? DoctorFacts::HidrawAccess::drivenByLumenkey
                                                  : DoctorFacts::HidrawAccess::heldByOther;
}

} // namespace

DoctorFacts::HidrawAccess probeKeyboardNode(NodeOpener& opener, std::string* node, pid_t* holder) {
    const auto nodes = linux_backend::keyboardHidrawNodes();
    if (nodes.empty()) {
        return DoctorFacts::HidrawAccess::noNode;
    }
    // The best answer over all keyboards: one usable node is enough.
    std::optional<DoctorFacts::HidrawAccess> best;
    for (const auto& candidate : nodes) {
        linux_backend::UniqueFd fd(opener.open(candidate, O_RDWR));
        DoctorFacts::HidrawAccess access = DoctorFacts::HidrawAccess::denied;
        pid_t lockedBy = 0;
        if (fd) {
            // The lock is let go when fd closes, right below.
            access = flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? DoctorFacts::HidrawAccess::ok : heldBy(fd.get(), lockedBy);
        }
        if (!best || static_cast<int>(access) < static_cast<int>(*best)) {
            best = access;
            if (node != nullptr) {
                *node = candidate;
            }
            if (holder != nullptr) {
                *holder = lockedBy;
            }
        }
        if (access == DoctorFacts::HidrawAccess::ok) {
            break;
        }
    }
    return *best;
}

std::string keyboardNodeNote(NodeOpener& opener) {
    pid_t holder = 0;
    DoctorFacts::HidrawAccess access = probeKeyboardNode(opener, nullptr, &holder);
    if (access == DoctorFacts::HidrawAccess::heldByOther && holder == ::getpid()) {
        access = DoctorFacts::HidrawAccess::drivenByLumenkey;  // our own lock
    }
    return deviceAccessNote(access, holder);
}

namespace {


bool keyboardAttached() {
    for (const auto& device : linux_backend::HidrawBackend().listUsbDevices()) {
        if (device.vendorId == kRazerVendorId && device.productId == kKeyboardProductId) {
            return true;
        }
    }
    return false;
}

// Asks about the groups this process runs with, not the group database: a user added to the group
// after logging in still gets false until a new session picks it up. A system without such a group
// also gives false.
bool inInputGroup() {
    const group* input = getgrnam("input");
    if (input == nullptr) {
        return false;
    }
    // Checked on its own because getgroups need not include the effective group in its list.
    if (getegid() == input->gr_gid) {
        return true;
    }
    // With a size of 0, getgroups writes nothing and returns how many entries the buffer needs.
    const int count = getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    // The search covers the got entries really written, not the whole buffer. Testing got first
    // keeps a -1 from forming an iterator before the start.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, input->gr_gid) != groups.begin() + got;
}

// Counts all keyboard nodes and, apart from them, those of the lit keyboard. With two nodes, one
// of them lit, and only the other readable, the counts are 2 nodes, 1 lit, 1 readable and 0
// readable lit.
void probeInput(NodeOpener& opener, DoctorFacts& facts) {
    linux_input::Udev context(udev_new());
    for (const auto& node : linux_input::keyboardEventNodesByOwner(context.get())) {
        ++facts.keyboardInputNodes;
        facts.litKeyboardInputNodes += node.litKeyboard ? 1 : 0;
        // Read-only, as the key reader opens them.
        linux_backend::UniqueFd fd(opener.open(node.devnode, O_RDONLY | O_NONBLOCK));
        if (fd) {
            ++facts.readableInputNodes;
            facts.readableLitKeyboardNodes += node.litKeyboard ? 1 : 0;
        }
    }
    facts.inputGroupMember = inInputGroup();
}

bool probeX11(const std::string& displayName) {
    SystemClock clock;
    PollEventLoop loop(clock);
    linux_input::X11KeySource source(loop, displayName);
    // The source waits only a moment for the server; the doctor waits as
    // long as start-up would for a server that answers late.
    const auto followed = source.followChanges(loop, [] {});
    if (source.hasPermission()) {
        return true;
    }
    return source.connecting() &&
           loop.runUntil([&] { return !source.connecting(); }, linux_platform::kDisplayAnswerSeconds) &&
           source.hasPermission();
}

// Works in two stages: first the state of the file itself, then whether its folder would allow a
// write. Without a path neither can be judged, and a readable default path stands in for the
// report.
void probeSettings(const std::optional<std::filesystem::path>& path, DoctorFacts& facts) {
    if (!path) {
        facts.settings = DoctorFacts::SettingsFile::unreadable;
        facts.settingsPath = "~/.config/lumenkey/settings.json";
        facts.settingsError = "neither XDG_CONFIG_HOME nor HOME names a directory";
        return;
    }
    // Judged as the store judges it at start, without changing anything.
    facts.settingsPath = path->string();
    const auto read = readSettingsFile(*path);
    facts.settingsOwnedByUser = read.ownedByUser;
    switch (read.outcome) {
    case SettingsFileRead::Outcome::absent:
        facts.settings = DoctorFacts::SettingsFile::absent;
        break;
    case SettingsFileRead::Outcome::unreadable:
        facts.settings = DoctorFacts::SettingsFile::unreadable;
        facts.settingsError = std::strerror(read.error);
        break;
    case SettingsFileRead::Outcome::notRegular:
        facts.settings = DoctorFacts::SettingsFile::notAFile;
        facts.settingsError = read.kind;
        break;
    case SettingsFileRead::Outcome::tooLarge:
        facts.settings = DoctorFacts::SettingsFile::corrupt;
        facts.settingsError = "it is larger than 1 MiB";
        break;
    case SettingsFileRead::Outcome::read: {
        auto parsed = parseSettingsText(read.text);
        if (parsed.object) {
            facts.settings = DoctorFacts::SettingsFile::ok;
            // Ignored keys do not make the file corrupt; they are listed beside an ok result.
            facts.settingsIgnoredKeys = std::move(parsed.ignoredKeys);
        } else {
            facts.settings = DoctorFacts::SettingsFile::corrupt;
            facts.settingsError = parsed.problem;
        }
        break;
    }
    }

    // Only what a write would touch is judged: the file a link leads to, in its
    // folder; nothing when that is no regular file, which is never replaced.
    const auto target = settingsWriteTarget(*path);
    if (target && *target != *path) {
        facts.settingsLinkTarget = target->lexically_normal().string();
    }
    // The folder fields keep their initial values here, since no write would take place.
    if (facts.settings == DoctorFacts::SettingsFile::notAFile) {
        return;
    }
    // For a settings.json that links to /data/dots/settings.json, the folder checked is
    // /data/dots, not the one holding the link. Without a target, the folder of the plain path is
    // used.
    const auto folder = checkSettingsFolder((target ? *target : *path).parent_path());
    facts.settingsFolderPath = folder.folder.string();
    facts.settingsFolderOwnedByUser = folder.ownedByUser;
    // These two causes get their own flags besides the general error text, so that they can be
    // told apart without comparing strings.
    facts.settingsFolderReadOnlyFileSystem = folder.error == EROFS;
    facts.settingsFolderIsFile = folder.error == ENOTDIR;
    if (folder.error != 0) {
        facts.settingsFolderError = std::strerror(folder.error);
    }
    switch (folder.state) {
    case SettingsFolderState::State::writable:
        facts.settingsFolder = DoctorFacts::SettingsFolder::writable;
        break;
    case SettingsFolderState::State::readOnly:
        facts.settingsFolder = DoctorFacts::SettingsFolder::readOnly;
        break;
    case SettingsFolderState::State::cannotCreate:
        facts.settingsFolder = DoctorFacts::SettingsFolder::cannotCreate;
        break;
    }
}

constexpr const char* kLightingRuleName = "70-lumenkey.rules";
constexpr const char* kInputRuleName = "70-lumenkey-input.rules";

std::vector<std::filesystem::path> defaultRuleDirectories() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

// Goes up two levels from the program: /usr/bin/lumenkey gives the prefix /usr, hence
// /usr/lib/udev/rules.d and /usr/share/lumenkey. If the program's path is unknown the list is
// empty, and no source is found.
std::vector<std::filesystem::path> defaultRuleSourceDirectories() {
    std::vector<std::filesystem::path> directories;
    const auto exe = currentExecutable();
    if (!exe.empty()) {
        const auto prefix = exe.parent_path().parent_path();
        directories.push_back(prefix / "lib/udev/rules.d");
        directories.push_back(prefix / "share/lumenkey");
    }
    return directories;
}

struct RuleFile {
    bool active = false;  // in a folder udev reads
    std::string source;   // a copy to install from, or empty
};

// The two searches are independent, so one file can be both active and a source, as with a prefix
// of /usr. The error_code overloads make a folder that cannot be examined count as lacking the
// rule instead of throwing.
RuleFile findRule(const DoctorEnvironment& environment, const char* name) {
    RuleFile rule;
    std::error_code error;
    const auto directories =
        environment.udevRuleDirectories.empty() ? defaultRuleDirectories() : environment.udevRuleDirectories;
    for (const auto& directory : directories) {
        rule.active = rule.active || std::filesystem::exists(directory / name, error);
    }
    const auto sources = environment.udevRuleSourceDirectories.empty() ? defaultRuleSourceDirectories()
                                                                       : environment.udevRuleSourceDirectories;
    for (const auto& directory : sources) {
        if (std::filesystem::exists(directory / name, error)) {
            // Made absolute so the path still holds when used from another working directory.
            rule.source = std::filesystem::absolute(directory / name, error).lexically_normal().string();
            break;
        }
    }
    return rule;
}

void probeUdevRules(const DoctorEnvironment& environment, DoctorFacts& facts) {
    const RuleFile lighting = findRule(environment, kLightingRuleName);
    facts.udevRuleActive = lighting.active;
    facts.udevRuleSource = lighting.source;
    const RuleFile input = findRule(environment, kInputRuleName);
    facts.inputRuleActive = input.active;
    facts.inputRuleSource = input.source;
}

} // namespace

namespace {

// Whether a screensaver on the session bus answers GetActive, at either path
// desktops serve it at. Never starts one (no auto-start).
bool probeScreenSaver() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) {
        return false;
    }
    const linux_platform::SdBus bus(raw);
    // The timeout is in microseconds, so a silent service holds up a call for two seconds at most.
    sd_bus_set_method_call_timeout(bus.get(), 2'000'000);
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.ScreenSaver", path,
                                           "org.freedesktop.ScreenSaver", "GetActive") < 0) {
            return false;
        }
        const linux_platform::SdBusMessage request(call);
        (void)sd_bus_message_set_auto_start(request.get(), 0);
        linux_platform::SdBusError error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(bus.get(), request.get(), 0, error.get(), &reply);
        const linux_platform::SdBusMessage answer(reply);
        int active = 0;
        // Only the arrival of a boolean counts; whether the screensaver is active at the moment
        // makes no difference.
        if (r >= 0 && sd_bus_message_read(answer.get(), "b", &active) >= 0) {
            return true;
        }
        // These errors mean something answered but does not serve the call at this path, so the
        // next path is worth trying. Other errors, such as a timeout, end the probe without
        // spending a second wait.
        if (!error.has(SD_BUS_ERROR_UNKNOWN_OBJECT) && !error.has(SD_BUS_ERROR_UNKNOWN_METHOD) &&
            !error.has(SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
            return false;  // no service at all, or one that does not answer
        }
    }
    return false;
}

} // namespace

DoctorFacts gatherDoctorFacts(const DoctorEnvironment& environment) {
    SystemNodeOpener systemOpener;
    NodeOpener& opener = environment.opener != nullptr ? *environment.opener : systemOpener;

    DoctorFacts facts;
    facts.keyboardAttached = keyboardAttached();
    facts.hidraw = probeKeyboardNode(opener, &facts.hidrawNode, &facts.hidrawHolder);
    probeUdevRules(environment, facts);
    probeInput(opener, facts);
    const auto session = linux_input::findLogindSession();
    facts.logindSession = session.sessionPath.empty() ? std::string() : session.sessionId;
    facts.logindProblem = session.sessionPath.empty() ? session.problem : std::string();
    facts.screenSaverService = probeScreenSaver();
    facts.x11XInput2 = probeX11(environment.xDisplay);
    facts.session = linux_input::currentDesktopSession();
    // sway names the window in front over its IPC; another Wayland desktop
    // tells no program (its Xwayland would name X11 applications only).
    const char* sway = std::getenv("SWAYSOCK");
    facts.focusFollowed = facts.session != linux_input::DesktopSession::wayland || (sway != nullptr && *sway != '\0');
    facts.trayHost = environment.trayHost;
    const SoundServerFacts sound = probeSoundServer();
    facts.soundServer = sound.found == SoundServerFacts::Found::output     ? DoctorFacts::SoundServer::output
                        : sound.found == SoundServerFacts::Found::noOutput ? DoctorFacts::SoundServer::noOutput
                                                                           : DoctorFacts::SoundServer::noServer;
    facts.soundServerProblem = sound.problem;
    probeSettings(environment.settingsPath ? environment.settingsPath : defaultSettingsPath(), facts);
    return facts;
}

} // namespace lumenkey
