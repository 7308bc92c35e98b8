#include "tests/support/X11PanelDesktop.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogindMock.h"
#include "tests/support/TrayWatcher.h"
#include "tests/support/WaylandDesktop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumenkey::testing {

namespace fs = std::filesystem;

namespace {

constexpr double kStartSeconds = 20.0;
constexpr unsigned long kDesktopColour = 0x3a6ea5;
constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";

void writeFile(const fs::path& path, const std::string& text) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path);
    out << text;
}

std::string tailOf(const std::string& text) {
    constexpr std::size_t kShown = 1500;
    return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

fs::path makeFolder() {
    char pattern[] = "/tmp/lumenkey-panel-XXXXXX";
    return ::mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

// The program the desktop's bus would start for `name`, from its activation
// file; empty when there is none.
std::string activatedProgram(const std::string& name) {
    std::ifstream service("/usr/share/dbus-1/services/" + name + ".service");
    std::string line;
    while (std::getline(service, line)) {
        if (line.rfind("Exec=", 0) == 0) {
            return line.substr(5);
        }
    }
    return {};
}

// The services a desktop's bus starts when its parts first ask: xfconfd (the
// settings of xfwm4 and xfce4-panel), kded5 (Plasma's StatusNotifierWatcher)
// and kactivitymanagerd (without which plasmashell gives up).
std::vector<std::string> servicesFor(PanelKind kind) {
    switch (kind) {
    case PanelKind::gnomeShell:
        return {};
    case PanelKind::xfce:
    case PanelKind::lxqt:
        return {"org.xfce.Xfconf"};
    case PanelKind::plasma:
        return {"org.xfce.Xfconf", "org.kde.kded5", "org.kde.ActivityManager"};
    }
    return {};
}

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The packages a panel needs, with the program that shows each is there.
struct Needed {
    const char* program;
    const char* package;
};

std::vector<Needed> neededFor(PanelKind kind) {
    switch (kind) {
    case PanelKind::gnomeShell:
        return {{"gnome-shell", "gnome-shell"}};
    case PanelKind::xfce:
        return {{"xfce4-panel", "xfce4-panel"}, {"xfwm4", "xfwm4"}};
    case PanelKind::lxqt:
        return {{"lxqt-panel", "lxqt-panel"}, {"xfwm4", "xfwm4"}};
    case PanelKind::plasma:
        return {{"plasmashell", "plasma-workspace"}, {"kded5", "kded5"}, {"xfwm4", "xfwm4"}};
    }
    return {};
}

} // namespace

namespace {

constexpr int kColoured = 96;  // of 255, between a pixel's strongest and weakest channel

bool coloured(uint32_t pixel) {
    const int red = static_cast<int>((pixel >> 16) & 0xFF);
    const int green = static_cast<int>((pixel >> 8) & 0xFF);
    const int blue = static_cast<int>(pixel & 0xFF);
    return std::max({red, green, blue}) - std::min({red, green, blue}) >= kColoured;
}

} // namespace

ScreenBox ScreenImage::changedFrom(const ScreenImage& other, const ScreenBox& area, Pixels which) const {
    ScreenBox box{width, height, -1, -1};
    if (other.width != width || other.height != height) {
        return {0, 0, width - 1, height - 1};
    }
    for (int y = std::max(area.top, 0); y <= std::min(area.bottom, height - 1); ++y) {
        for (int x = std::max(area.left, 0); x <= std::min(area.right, width - 1); ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
            if (pixels[at] != other.pixels[at] && (which == Pixels::any || coloured(pixels[at]))) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
            }
        }
    }
    return box;
}

bool ScreenImage::sameIn(const ScreenImage& other, const ScreenBox& area) const {
    return other.width == width && other.height == height && changedFrom(other, area).empty();
}

X11PanelDesktop::X11PanelDesktop(PanelKind kind)
    : kind_(kind),
      folder_(makeFolder()),
      home_(folder_ / "home"),
      x_(Xvfb::Options{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", {}, false}),
      bus_() {
    for (const Needed& needed : neededFor(kind)) {
        if (findOnPath(needed.program).empty()) {
            missing_ = std::string(needed.package) + " is not installed (scripts/install-deps.sh test installs it)";
            return;
        }
    }
    if (kind == PanelKind::gnomeShell &&
        !fs::exists(fs::path("/usr/share/gnome-shell/extensions") / kAppIndicatorExtension)) {
        missing_ = "gnome-shell-extension-appindicator is not installed (scripts/install-deps.sh test installs it)";
        return;
    }
    if (kind == PanelKind::plasma && !fs::exists("/usr/share/plasma/shells/org.kde.plasma.desktop")) {
        missing_ = "plasma-desktop is not installed (scripts/install-deps.sh test installs it)";
        return;
    }
    if (folder_.empty() || display().empty() || busAddress().empty()) {
        problem_ = folder_.empty() ? "cannot make the desktop's folder"
                   : display().empty() ? "Xvfb did not start"
                                       : "the desktop's session bus (dbus-daemon) did not start";
        return;
    }
    // A desktop's colour, which no panel's bar has.
    if (const std::unique_ptr<Display, DisplayClose> connection(XOpenDisplay(display().c_str())); connection) {
        XSetWindowBackground(connection.get(), DefaultRootWindow(connection.get()), kDesktopColour);
        XClearWindow(connection.get(), DefaultRootWindow(connection.get()));
        XSync(connection.get(), False);
    }
    std::error_code error;
    fs::create_directories(folder_ / "runtime", error);
    fs::permissions(folder_ / "runtime", fs::perms::owner_all, error);

    switch (kind) {
    case PanelKind::gnomeShell:
        // GNOME Shell asks logind for its session and the user's settings for
        // the extensions to run (a key file instead of dconf: no activation).
        systemBus_ = std::make_unique<SessionBus>();
        logind_ = std::make_unique<LogindMock>(systemBus_->address());
        if (!logind_->ready()) {
            problem_ = "logind (python3-dbusmock) did not start: " + logind_->problem();
            return;
        }
        writeFile(home_ / ".config" / "glib-2.0" / "settings" / "keyfile",
                  std::string("[org/gnome/shell]\nenabled-extensions=['") + kAppIndicatorExtension +
                      "']\nwelcome-dialog-last-shown-version='999'\n");
        break;
    case PanelKind::xfce:
        // One panel along the top with the notification area alone.
        writeFile(home_ / ".config" / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-panel.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<channel name=\"xfce4-panel\" version=\"1.0\">\n"
                  "  <property name=\"configver\" type=\"int\" value=\"2\"/>\n"
                  "  <property name=\"panels\" type=\"array\">\n"
                  "    <value type=\"int\" value=\"1\"/>\n"
                  "    <property name=\"panel-1\" type=\"empty\">\n"
                  "      <property name=\"position\" type=\"string\" value=\"p=6;x=0;y=0\"/>\n"
                  "      <property name=\"length\" type=\"uint\" value=\"100\"/>\n"
                  "      <property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
                  "      <property name=\"size\" type=\"uint\" value=\"32\"/>\n"
                  "      <property name=\"plugin-ids\" type=\"array\"><value type=\"int\" value=\"1\"/></property>\n"
                  "    </property>\n"
                  "  </property>\n"
                  "  <property name=\"plugins\" type=\"empty\">\n"
                  "    <property name=\"plugin-1\" type=\"string\" value=\"systray\"/>\n"
                  "  </property>\n"
                  "</channel>\n");
        break;
    case PanelKind::lxqt:
        writeFile(home_ / ".config" / "lxqt" / "panel.conf",
                  "[General]\npanels=panel1\n\n"
                  "[panel1]\nplugins=statusnotifier\nposition=Top\npanelSize=32\niconSize=22\n\n"
                  "[statusnotifier]\ntype=statusnotifier\n");
        break;
    case PanelKind::plasma:
        // Plasma's own default layout, made on its first start.
        break;
    }
    // The test's bus starts nothing, and a service it started would not have
    // the desktop's folders: the test starts each, as the desktop's user.
    for (const std::string& service : servicesFor(kind)) {
        const std::string program = activatedProgram(service);
        if (program.empty()) {
            missing_ = "nothing provides " + service + " (scripts/install-deps.sh test installs it)";
            return;
        }
        services_.push_back(start(program, {}, service + ".log"));
        if (!eventually([&] { return nameOwnedOn(busAddress(), service); }, kStartSeconds)) {
            problem_ = program + " did not take " + service + ": " + tailOf(services_.back()->log());
            return;
        }
    }
    if (kind != PanelKind::gnomeShell) {
        windowManager_ = start(findOnPath("xfwm4"), {}, "xfwm4.log");
    }
    startPanel();
}

X11PanelDesktop::~X11PanelDesktop() {
    panel_.reset();
    windowManager_.reset();
    services_.clear();
    logind_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

const char* X11PanelDesktop::name() const {
    switch (kind_) {
    case PanelKind::gnomeShell:
        return "gnome-shell";
    case PanelKind::xfce:
        return "xfce4-panel";
    case PanelKind::lxqt:
        return "lxqt-panel";
    case PanelKind::plasma:
        return "plasmashell";
    }
    return "";
}

namespace {
constexpr int kTopBar = 32;         // the bars along the top are this high at most
constexpr int kPlasmaBar = 48;      // Plasma's default panel along the bottom
constexpr int kPlasmaClock = 1140;  // where its clock begins, right of the tray
} // namespace

ScreenBox X11PanelDesktop::trayArea() const {
    switch (kind_) {
    case PanelKind::gnomeShell:
        return {kWidth * 2 / 3, 0, kWidth - 1, kTopBar - 1};
    case PanelKind::plasma:
        return {kWidth * 2 / 3, kHeight - kPlasmaBar, kPlasmaClock - 1, kHeight - 1};
    case PanelKind::xfce:
    case PanelKind::lxqt:
        break;
    }
    return {0, 0, kWidth - 1, kTopBar - 1};
}

ScreenBox X11PanelDesktop::menuArea() const {
    return kind_ == PanelKind::plasma ? ScreenBox{0, 0, kWidth - 1, kHeight - kPlasmaBar - 1}
                                      : ScreenBox{0, kTopBar, kWidth - 1, kHeight - 1};
}

std::unique_ptr<ProgramProcess> X11PanelDesktop::start(const std::string& executable,
                                                       const std::vector<std::string>& args,
                                                       const std::string& logName,
                                                       const std::vector<std::string>& environment) const {
    const char* desktop = kind_ == PanelKind::gnomeShell ? "GNOME"
                          : kind_ == PanelKind::xfce     ? "XFCE"
                          : kind_ == PanelKind::lxqt     ? "LXQt"
                                                         : "KDE";
    std::vector<std::string> env{"HOME=" + home_.string(),
                                 "XDG_DATA_HOME=" + (home_ / ".local" / "share").string(),
                                 "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                                 "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
                                 std::string("XDG_CURRENT_DESKTOP=") + desktop,
                                 "XDG_SESSION_TYPE=x11",
                                 "WAYLAND_DISPLAY",
                                 "SESSION_MANAGER",
                                 "GSETTINGS_BACKEND=keyfile",
                                 "NO_AT_BRIDGE=1",
                                 "GDK_BACKEND=x11"};
    if (systemBus_) {
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_->address());
    }
    if (kind_ == PanelKind::plasma) {
        env.insert(env.end(), {"KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5"});
    }
    env.insert(env.end(), environment.begin(), environment.end());
    return std::make_unique<ProgramProcess>(executable, args, home_ / ".config", folder_ / logName, display(), env);
}

bool X11PanelDesktop::startPanel() {
    const ScreenImage before = grab(trayArea());
    switch (kind_) {
    case PanelKind::gnomeShell:
        panel_ = start(findOnPath("gnome-shell"), {"--x11", "--replace", "--sm-disable"}, "panel.log");
        break;
    case PanelKind::xfce:
        panel_ = start(findOnPath("xfce4-panel"), {}, "panel.log");
        break;
    case PanelKind::lxqt:
        panel_ = start(findOnPath("lxqt-panel"), {}, "panel.log", {"QT_QPA_PLATFORM=xcb"});
        break;
    case PanelKind::plasma:
        panel_ = start(findOnPath("plasmashell"), {}, "panel.log", {"QT_QPA_PLATFORM=xcb"});
        break;
    }
    // The tray has its host on the watcher once it is drawn: then the panel
    // is ready for icons.
    if (!eventually([this] { return trayHostRegistered(busAddress()); }, kStartSeconds)) {
        problem_ = std::string(name()) + " registered no StatusNotifier host: " + tailOf(panel_->log());
        return false;
    }
    // It may register before its bar is drawn.
    if (!eventually([&] { return !grab(trayArea()).changedFrom(before, trayArea()).empty(); }, kStartSeconds)) {
        problem_ = std::string(name()) + " drew no bar where its tray goes: " + tailOf(panel_->log());
        return false;
    }
    const ScreenBox screen{0, 0, kWidth - 1, kHeight - 1};
    if (kind_ == PanelKind::gnomeShell) {
        // GNOME Shell slides its bar in and opens the overview as it starts;
        // once that is over, Escape leaves the overview, as a user does, so
        // that nothing but what the test does moves on the screen.
        grabStill(screen, std::chrono::milliseconds(1000));
        xdotool({"key", "Escape"});
        grabStill(screen, std::chrono::milliseconds(1000));
    } else if (kind_ == PanelKind::plasma) {
        // Plasma draws its wallpaper and its panel's applets one after another.
        grabStill(screen, std::chrono::milliseconds(1000));
    }
    return true;
}

bool X11PanelDesktop::restartPanel() {
    if (panel_) {
        ::kill(panel_->pid(), SIGKILL);
        panel_->wait();
    }
    // The watcher went with the panel, and the new one knows no item yet
    // (Plasma's stays in kded5, and its new panel asks it for the items).
    if (kind_ != PanelKind::plasma &&
        !eventually([this] { return !trayHostRegistered(busAddress()); }, kStartSeconds)) {
        problem_ = std::string(name()) + "'s watcher outlived it";
        return false;
    }
    return startPanel();
}

ScreenImage X11PanelDesktop::grab(const ScreenBox& area) const {
    const std::unique_ptr<Display, DisplayClose> connection(XOpenDisplay(display().c_str()));
    if (!connection) {
        return {};
    }
    Display* x = connection.get();
    const int left = std::clamp(area.left, 0, kWidth - 1);
    const int top = std::clamp(area.top, 0, kHeight - 1);
    const int width = std::clamp(area.right, left, kWidth - 1) - left + 1;
    const int height = std::clamp(area.bottom, top, kHeight - 1) - top + 1;
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    ScreenImage shot{kWidth, kHeight, std::vector<uint32_t>(static_cast<std::size_t>(kWidth) * kHeight, 0)};
    for (int y = 0; y < height; ++y) {
        for (int column = 0; column < width; ++column) {
            shot.pixels[static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left + column)] =
                static_cast<uint32_t>(XGetPixel(image, column, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return shot;
}

ScreenImage X11PanelDesktop::grabStill(const ScreenBox& area, std::chrono::milliseconds still) const {
    constexpr auto kEvery = std::chrono::milliseconds(50);
    ScreenImage last = grab(area);
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kEvery);
        ScreenImage next = grab(area);
        const auto now = std::chrono::steady_clock::now();
        if (!next.sameIn(last, area)) {
            since = now;
        } else if (now - since >= still) {
            return next;
        }
        last = std::move(next);
    }
    return last;
}

bool X11PanelDesktop::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    std::vector<std::string> environment{"DISPLAY=" + display()};
    if (const char* path = std::getenv("PATH")) {
        environment.push_back(std::string("PATH=") + path);
    }
    options.environment = std::move(environment);
    options.searchPath = true;
    options.standardOutput = "/dev/null";  // the windows `search` found
    ChildProcess program(command, options);
    return program.started() && program.wait() == 0;
}

bool X11PanelDesktop::showsWindowTitled(const std::string& title) const {
    return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
}

} // namespace lumenkey::testing
