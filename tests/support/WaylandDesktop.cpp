#include "tests/support/WaylandDesktop.h"

#include "platform/linux/SdBusHandles.h"
#include "tests/support/Eventually.h"
#include "tests/support/TrayWatcher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey::testing {

namespace fs = std::filesystem;

namespace {

// "nobody", the user Unprivileged.h runs tests as.
constexpr uid_t kDesktopUser = 65534;
constexpr double kStartSeconds = 20.0;

bool runningAsRoot() { return ::geteuid() == 0; }

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Keeps the end of a log, where the cause of a failure usually is: of 2000 characters the last
// 1500 remain, behind "...".
std::string tailOf(const std::string& text) {
    constexpr std::size_t kShown = 1500;
    return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

// The socket the compositor made in `runtime` whose name starts with
// `prefix` ("wayland-", "sway-ipc."), or empty.
std::string socketIn(const fs::path& runtime, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) {
            return name;
        }
    }
    return {};
}

std::string waylandSocketIn(const fs::path& runtime) { return socketIn(runtime, "wayland-"); }

// Whether the desktop's user may run `file`: every folder above it searchable
// by others, the file readable and runnable by them.
bool reachableByOthers(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || (status.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
        return false;
    }
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

// Copies `from` (a file or a folder) to `to`.
bool place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

} // namespace

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH element means the current directory, so ":/usr/bin" tries "./program"
        // first.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Gives the words to put in front of a command, none when not root. The closing "--" keeps setpriv
// from taking the program's own options as its own. When setpriv is missing the first word is
// empty, so check for it beforehand, as the WaylandDesktop constructor does.
std::vector<std::string> asDesktopUser() {
    if (!runningAsRoot()) {
        return {};
    }
    const std::string id = std::to_string(kDesktopUser);
    return {findOnPath("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

WaylandDesktop::WaylandDesktop() {
    char pattern[] = "/tmp/lumenkey-desktop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        problem_ = "cannot make the desktop's folder";
        return;
    }
    folder_ = pattern;
    runtime_ = folder_ / "runtime";
    config_ = folder_ / "config";
    std::error_code error;
    fs::create_directories(runtime_, error);
    fs::create_directories(config_ / "waybar", error);
    // A runtime directory is expected to be open to its owner alone, and programs may complain
    // about or refuse a wider mode.
    fs::permissions(runtime_, fs::perms::owner_all, error);
    // Fixed before the daemon exists: the same string goes into bus.conf as the place to listen
    // and into environment() as the place to connect.
    busAddress_ = "unix:path=" + (runtime_ / "bus").string();

    // Checked before anything is started, so a missing program is reported by name instead of as a
    // timeout.
    for (const char* program : {"dbus-daemon", "sway", "waybar"}) {
        if (findOnPath(program).empty()) {
            problem_ = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
            return;
        }
    }
    if (runningAsRoot() && findOnPath("setpriv").empty()) {
        problem_ = "setpriv is not installed: sway refuses root, and nothing else can run it as nobody";
        return;
    }

    writeFile(folder_ / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>" + busAddress_ + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              // The test, as root, talks to the desktop user's bus.
              "    <allow user=\"*\"/>\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    writeFile(folder_ / "sway.conf",
              "xwayland disable\n"
              "output HEADLESS-1 resolution 1280x800\n");
    writeFile(config_ / "waybar" / "config",
              "{ \"layer\": \"top\", \"position\": \"top\", \"height\": 26,\n"
              "  \"modules-left\": [], \"modules-center\": [], \"modules-right\": [\"tray\"],\n"
              "  \"tray\": { \"icon-size\": 18, \"spacing\": 4 } }\n");
    writeFile(config_ / "waybar" / "style.css", "* { font-family: sans-serif; font-size: 11px; }\n");
    // Comes after the last file is written so that the walk covers them all; the programs run as
    // the desktop user and have to create sockets and logs' neighbours in here.
    if (runningAsRoot()) {
        bool handedOver = ::chown(folder_.c_str(), kDesktopUser, kDesktopUser) == 0;
        for (auto it = fs::recursive_directory_iterator(folder_, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            // lchown() stands left of && so that it runs for every entry, even after an earlier
            // one has failed.
            handedOver = ::lchown(it->path().c_str(), kDesktopUser, kDesktopUser) == 0 && handedOver;
        }
        if (!handedOver) {
            problem_ = "cannot hand the desktop's folder to the desktop's user";
            return;
        }
    }

    // A failed step stops the chain. The result of startPanel() can be ignored because it records
    // its failure in problem_ itself.
    if (startBus() && startCompositor()) {
        startPanel();
    }
}

// Ends the programs in the reverse of their starting order, clients before what they are connected
// to, and removes the folder only when none of them uses it. After an early failure some pointers
// are null, and reset() then does nothing.
WaylandDesktop::~WaylandDesktop() {
    panel_.reset();
    compositor_.reset();
    bus_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// Bare names make ProgramProcess drop the inherited value. That keeps out the sockets of a sway or
// i3 session the tests may themselves run in. WAYLAND_DISPLAY is bare until startCompositor() has
// found the socket, so the bus and sway start without it.
std::vector<std::string> WaylandDesktop::environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(),
            waylandDisplay_.empty() ? "WAYLAND_DISPLAY" : "WAYLAND_DISPLAY=" + waylandDisplay_,
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            "XDG_SESSION_TYPE=wayland",
            "HOME=" + folder_.string(),
            "XDG_CURRENT_DESKTOP=sway",
            "SWAYSOCK",
            "I3SOCK",
            "QT_QPA_PLATFORM",
            "NO_AT_BRIDGE=1"};
}

std::unique_ptr<ProgramProcess> WaylandDesktop::start(const std::string& executable,
                                                      const std::vector<std::string>& args, const std::string& logName,
                                                      const std::vector<std::string>& environment) const {
    std::vector<std::string> command = asDesktopUser();
    std::vector<std::string> env = this->environment();
    env.insert(env.end(), environment.begin(), environment.end());
    if (command.empty()) {
        return std::make_unique<ProgramProcess>(executable, args, config_, folder_ / logName, std::string(), env);
    }
    const std::string wrapper = command.front();
    command.erase(command.begin());
    // In the desktop's folder: the test's own working folder may be one the
    // desktop's user cannot enter (a checkout only root may enter), and some
    // programs (foot) give up there.
    command.insert(command.end(), {findOnPath("env"), "-C", folder_.string()});
    command.push_back(runnable(executable));
    command.insert(command.end(), args.begin(), args.end());
    return std::make_unique<ProgramProcess>(wrapper, command, config_, folder_ / logName, std::string(), env);
}

std::string WaylandDesktop::runnable(const std::string& executable) const {
    const fs::path program = fs::absolute(executable);
    if (reachableByOthers(program)) {
        return executable;
    }
    // The build's layout, under the desktop's folder (which is the user's):
    // bin/ with the program and its windows' helper, and share/ beside it.
    const fs::path bin = program.parent_path();
    const fs::path copy = folder_ / "programs" / std::to_string(std::hash<std::string>{}(bin.string()));
    const fs::path copied = copy / "bin" / program.filename();
    std::error_code error;
    if (!fs::exists(copied, error)) {
        bool placed = place(program, copied);
        for (const fs::path& beside : {bin / "lumenkey-windows", bin.parent_path() / "share"}) {
            if (fs::exists(beside, error)) {
                placed = place(beside, copy / fs::relative(beside, bin.parent_path(), error)) && placed;
            }
        }
        // The copies become the desktop user's, as the rest of its folder is.
        const fs::path programs = folder_ / "programs";
        placed = ::lchown(programs.c_str(), kDesktopUser, kDesktopUser) == 0 && placed;
        for (auto it = fs::recursive_directory_iterator(programs, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            placed = ::lchown(it->path().c_str(), kDesktopUser, kDesktopUser) == 0 && placed;
        }
        if (!placed || ::access(copied.c_str(), X_OK) != 0) {
            ADD_FAILURE() << program << " cannot be reached by the desktop's user (uid " << kDesktopUser
                          << "), and no copy of it could be made in " << folder_;
        }
    }
    return copied.string();
}

bool WaylandDesktop::startBus() {
    bus_ = start(findOnPath("dbus-daemon"), {"--config-file=" + (folder_ / "bus.conf").string(), "--nofork"},
                 "bus.log");
    if (!eventually([this] { return connectForOneSecond(busAddress_) != nullptr; }, kStartSeconds)) {
        problem_ = "the desktop's session bus (dbus-daemon) did not start: " + tailOf(bus_->log());
        return false;
    }
    return true;
}

bool WaylandDesktop::startCompositor() {
    // The headless backend and the pixman software renderer let sway run without a screen or a
    // GPU, and it is told not to expect input devices.
    compositor_ = start(findOnPath("sway"), {"--config", (folder_ / "sway.conf").string()}, "sway.log",
                        {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    if (!eventually([this] { return !waylandSocketIn(runtime_).empty(); }, kStartSeconds)) {
        problem_ = "sway (headless) made no Wayland socket: " + tailOf(compositor_->log());
        return false;
    }
    // The compositor picks the socket's name, so it is looked up and not assumed. From here on
    // environment() carries it to every program started later.
    waylandDisplay_ = waylandSocketIn(runtime_);
    return true;
}

bool WaylandDesktop::startPanel() {
    panel_ = start(findOnPath("waybar"),
                   {"--config", (config_ / "waybar" / "config").string(), "--style",
                    (config_ / "waybar" / "style.css").string()},
                   "waybar.log", {"GDK_BACKEND=wayland"});
    // The tray module registers its host with the watcher once its bar is on
    // the compositor's output: then the panel is ready for icons.
    if (!eventually([this] { return hostRegistered(); }, kStartSeconds)) {
        problem_ = "waybar's tray registered no StatusNotifier host: " + tailOf(panel_->log()) +
                   "\n(sway: " + tailOf(compositor_->log()) + ")";
        return false;
    }
    return true;
}

std::string WaylandDesktop::swaySocket() const {
    const std::string name = socketIn(runtime_, "sway-ipc.");
    return name.empty() ? std::string() : (runtime_ / name).string();
}

pid_t WaylandDesktop::compositorPid() const { return compositor_ ? compositor_->pid() : -1; }

pid_t WaylandDesktop::panelPid() const { return panel_ ? panel_->pid() : -1; }

void WaylandDesktop::stopPanel() const {
    // The check keeps the -1 of a missing panel away from kill(), where it would mean every
    // process the test is allowed to signal. SIGSTOP leaves the panel alive with its connections
    // open, merely unresponsive, until resumePanel().
    if (panelPid() > 0) {
        ::kill(panelPid(), SIGSTOP);
    }
}

void WaylandDesktop::resumePanel() const {
    if (panelPid() > 0) {
        ::kill(panelPid(), SIGCONT);
    }
}

bool WaylandDesktop::restartPanel() {
    panel_.reset();
    return startPanel();
}

// Waiting after the signal means the compositor has ended and been reaped on return.
// waylandDisplay_ keeps its value, so environment() still names the dead compositor's socket.
void WaylandDesktop::killCompositor() {
    if (compositor_) {
        ::kill(compositor_->pid(), SIGKILL);
        compositor_->wait();
    }
}

bool WaylandDesktop::hostRegistered() const { return trayHostRegistered(busAddress_); }

std::vector<std::string> WaylandDesktop::registeredItems() const { return trayItemsRegistered(busAddress_); }

} // namespace lumenkey::testing
