// The tray mode on real desktops started by the test: sway (headless) with
// waybar's tray as the StatusNotifierItem host, and trayer's XEmbed tray on
// Xvfb. The program drives an emulated keyboard, read back over its bus; its
// menu is read and clicked over com.canonical.dbusmenu, as a panel does.
#include "app/bus/BusNames.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaylandDesktop.h"
#include "tests/support/XEmbedPanel.h"
#include "tests/support/Xvfb.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::WaylandDesktop;

// Environment entries for each program start on the sway desktop that should drive the emulated
// keyboard. The doctor run goes without them, and the trayer test spells the entry out itself
// because its list also carries a bus address.
const std::vector<std::string> kEmulated{"LUMENKEY_EMULATED_KEYBOARD=1"};

// Any item counts, whoever owns it, so this proves something about the program only if the list
// was empty before its start. Registration follows process start by an unknown delay, hence the
// polling through eventually.
bool registered(const WaylandDesktop& desktop) { return !desktop.registeredItems().empty(); }

// Whether a running process has a library whose file name contains `name` mapped.
bool maps(pid_t pid, const std::string& name) {
    return lumenkey::testing::readTextFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// One item of a dbusmenu layout.
struct MenuItem {
    int id = 0;
    // Kept raw, because a dbusmenu sender may leave out a property that has its default value. The
    // getters below fill in those defaults: an item without "visible" or "enabled" is shown and
    // enabled.
    QVariantMap properties;
    std::vector<MenuItem> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool separator() const { return properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator"); }
    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    // Only state 1 is a tick. An absent state, 0 and the indeterminate -1 all read as unchecked.
    bool checked() const { return properties.value(QStringLiteral("toggle-state"), 0).toInt() == 1; }
};

// Reads one layout node, an id, a property map and an array of children, and calls itself for each
// child. QDBusArgument is a forward-only stream, so the reads and the begin/end pairs must follow
// the wire order exactly.
MenuItem readMenuItem(const QDBusArgument& argument) {
    MenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child travels inside a variant: the first extraction removes that wrapper, and the
        // value inside is again a QDBusArgument holding a complete node with its own read
        // position.
        QDBusVariant child;
        argument >> child;
        item.children.push_back(readMenuItem(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

// An a(iiay) of a StatusNotifierItem's pictures: every size's pixels, one after another.
QByteArray readPixmaps(const QDBusArgument& argument) {
    QByteArray all;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
        all += pixels;
    }
    argument.endArray();
    return all;
}

// The tray icon's menu as a panel sees it, over the desktop's bus.
class PanelView {
public:
    PanelView(const WaylandDesktop& desktop, const std::string& item)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), QStringLiteral("panel"))) {
        // The watcher lists "<bus name>/<object path>".
        const std::size_t slash = item.find('/');
        service_ = QString::fromStdString(item.substr(0, slash));
        const QString itemPath = slash == std::string::npos ? QStringLiteral("/StatusNotifierItem")
                                                            : QString::fromStdString(item.substr(slash));
        itemPath_ = itemPath;
        const QVariant menu = itemProperty(QStringLiteral("Menu"));
        menuPath_ = menu.value<QDBusObjectPath>().path();
    }

    QVariant itemProperty(const QString& name) {
        return property(service_, itemPath_, QStringLiteral("org.kde.StatusNotifierItem"), name);
    }

    // The tooltip's title, as the panel shows it.
    QString toolTip() {
        const QDBusArgument argument = itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon;
        QString title;
        QString text;
        argument.beginStructure();
        argument >> icon;
        (void)readPixmaps(argument);
        argument >> title >> text;
        argument.endStructure();
        return title;
    }

    // Every size of the icon's picture, as bytes.
    QByteArray picture() {
        return readPixmaps(itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>());
    }
    ~PanelView() { QDBusConnection::disconnectFromBus(QStringLiteral("panel")); }
    PanelView(const PanelView&) = delete;
    PanelView& operator=(const PanelView&) = delete;

    bool found() const { return bus_.isConnected() && !menuPath_.isEmpty(); }

    // A blocking Get. An error or an empty reply becomes an invalid variant, not a failure, so a
    // polling caller can simply ask again. Get wraps its result in a variant, which is removed
    // once before returning.
    QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = bus_.call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // The program's own property, as lumenkeyctl reads it.
    QString programProperty(const char* name) {
        // An invalid variant converts to an empty string, which matches no value the tests wait
        // for.
        return property(QString::fromLatin1(lumenkey::bus::kServiceName), QString::fromLatin1(lumenkey::bus::kObjectPath),
                        QString::fromLatin1(lumenkey::bus::kInterface), QString::fromLatin1(name))
            .toString();
    }

    // The emulated keyboard's mode ("spectrum", "custom", ...).
    QString keyboardMode() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(lumenkey::bus::kServiceName), QString::fromLatin1(lumenkey::bus::kObjectPath),
            QString::fromLatin1(lumenkey::bus::kEmulatorInterface), QStringLiteral("Snapshot"));
        const QDBusMessage reply = bus_.call(call);
        // Only the first value of the snapshot is used. A failed call yields an empty string, so
        // polling goes on.
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().constFirst().toString()
                   : QString();
    }

    // What a panel does as the menu opens: AboutToShow, then the whole layout.
    std::vector<MenuItem> open() {
        // Item 0 is the menu's root. The call blocks, so the program has answered before the
        // layout is requested; the answer itself is not needed because the layout is fetched
        // either way.
        bus_.call(menuCall(QStringLiteral("AboutToShow")) << 0);
        // Parent 0, depth -1 for all levels, and an empty name list for all properties.
        const QDBusMessage reply = bus_.call(menuCall(QStringLiteral("GetLayout")) << 0 << -1 << QStringList());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return {};
        }
        // The reply holds a revision number and then the root node. The root is only a container,
        // so its children are returned as the menu's top level.
        return readMenuItem(reply.arguments()[1].value<QDBusArgument>()).children;
    }

    // What swaybar does on a right click: it draws no menus of its own.
    void contextMenu(int x, int y) {
        bus_.call(QDBusMessage::createMethodCall(service_, itemPath_, QStringLiteral("org.kde.StatusNotifierItem"),
                                                 QStringLiteral("ContextMenu"))
                  << x << y);
    }

    // The argument types must match the Event signature: int id, string, variant, unsigned
    // timestamp. That is why the empty data is wrapped in a QDBusVariant and the time is 0u, not
    // 0. Tests poll for the effect of a click, as the reply does not prove it.
    void click(int id) {
        bus_.call(menuCall(QStringLiteral("Event")) << id << QStringLiteral("clicked")
                                                    << QVariant::fromValue(QDBusVariant(QString())) << 0u);
    }

private:
    QDBusMessage menuCall(const QString& member) const {
        return QDBusMessage::createMethodCall(service_, menuPath_, QStringLiteral("com.canonical.dbusmenu"), member);
    }

    QDBusConnection bus_;
    QString service_;
    QString itemPath_;
    QString menuPath_;
};

// The shown items as text, "---" for a separator.
QStringList texts(const std::vector<MenuItem>& items) {
    QStringList list;
    // Only this level is listed, not submenus. Hidden items are dropped, so positions in the
    // result count shown items alone.
    for (const MenuItem& item : items) {
        if (item.visible()) {
            list << (item.separator() ? QStringLiteral("---") : item.label());
        }
    }
    return list;
}

// The id of the shown item with this label, or -1.
int idOf(const std::vector<MenuItem>& items, const QString& label) {
    // The first match wins. Hidden items are passed over because a user could not click them.
    for (const MenuItem& item : items) {
        if (item.visible() && item.label() == label) {
            return item.id;
        }
    }
    return -1;
}

class DesktopTrayTest : public ::testing::Test {
protected:
    // Runs once before the first test. QCoreApplication keeps references to argc and argv, so
    // these are static and outlive this function along with the application.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "desktop_tray_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
};

std::string swayWindowOf(const WaylandDesktop& desktop, pid_t pid);

// Clicks the menu's settings item as the panel does; the program's first
// window starts its windows' helper, which brings Qt's Wayland client; the
// program itself maps no Qt. The helper's pid, or -1.
pid_t openTheSettingsWindow(PanelView& panel, const ProgramProcess& app) {
    const int settings = idOf(panel.open(), QStringLiteral("Current Background Settings..."));
    EXPECT_GE(settings, 0);
    panel.click(settings);
    pid_t windows = -1;
    EXPECT_TRUE(eventually([&] {
        windows = lumenkey::testing::runningChild(app.pid(), "lumenkey-windows");
        return windows > 0 && maps(windows, "libQt6WaylandClient");
    })) << app.log();
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << app.log();
    return windows;
}

TEST_F(DesktopTrayTest, OnSwayTheIconRegistersWithWaybarsTray) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    // Without this, an item left by something else would satisfy the wait below.
    ASSERT_TRUE(desktop.registeredItems().empty());

    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    EXPECT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    const std::string log = app->log();
    EXPECT_EQ(log.find("falling back"), std::string::npos) << "native Wayland: " << log;
    EXPECT_EQ(log.find("no system tray yet"), std::string::npos) << log;
}

TEST_F(DesktopTrayTest, InTrayerOnXvfbTheIconDocks) {
    lumenkey::testing::Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const lumenkey::testing::TempDir temp("lumenkey-trayer");
    const fs::path& dir = temp.path();
    {
        // Locals are destroyed in reverse order: the program ends first, then its bus, then the
        // panel, all before the directory and the X server they use.
        const lumenkey::testing::XEmbedPanel panel(x.display(), dir);
        ASSERT_EQ(panel.problem(), "");
        // A bus without a StatusNotifier watcher: the XEmbed path alone.
        const lumenkey::testing::SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        ProgramProcess app(LUMENKEY_BINARY, {}, dir, dir / "app.log", x.display(),
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "LUMENKEY_EMULATED_KEYBOARD=1"});
        // Matching by process id shows that the docked window belongs to this program.
        EXPECT_TRUE(eventually([&] { return panel.holdsWindowOf(app.pid()); })) << app.log();
        EXPECT_EQ(app.log().find("no system tray yet"), std::string::npos) << app.log();
    }
}

TEST_F(DesktopTrayTest, APanelStoppedAtStartGetsTheIconOnceItResumes) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    desktop.stopPanel();
    const auto stoppedAt = std::chrono::steady_clock::now();

    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    ASSERT_TRUE(app->waitForLine("Lumenkey: the system tray does not answer")) << app->log();
    // Meanwhile the doctor does not call the silent tray present.
    const auto doctor = desktop.start(LUMENKEY_BINARY, {"--doctor"}, "doctor.log");
    // The doctor must have ended before its output is complete enough to search.
    doctor->wait();
    EXPECT_NE(doctor->out().find("System tray does not answer"), std::string::npos) << doctor->out();
    EXPECT_EQ(doctor->out().find("System tray present"), std::string::npos) << doctor->out();

    // The panel was busy for 2.5 s in all.
    std::this_thread::sleep_until(stoppedAt + std::chrono::milliseconds(2500));
    desktop.resumePanel();
    EXPECT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    EXPECT_TRUE(app->waitForLine("Lumenkey: a system tray appeared; showing the icon")) << app->log();
}

// SIGTERM while the question for a tray host is out to a stopped panel: the
// quit waits for no answer (the panel stays stopped until the program has
// ended), and the keyboard is handed back.
TEST_F(DesktopTrayTest, AQuitWhileThePanelIsAskedForATrayWaitsForNoAnswer) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    desktop.stopPanel();
    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    ASSERT_TRUE(app->waitForLine("Lumenkey: the system tray does not answer")) << app->log();
    ASSERT_TRUE(app->waitForLine("Lumenkey: status: Running")) << app->log();
    kill(app->pid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return app->ended(); }, 20.0)) << "the quit waits for the panel: " << app->log();
    EXPECT_EQ(app->wait(), 0) << app->log();
    EXPECT_NE(app->log().find("Lumenkey: status: Idle"), std::string::npos) << "the keyboard handed back: "
                                                                           << app->log();
    desktop.resumePanel();
}

TEST_F(DesktopTrayTest, APanelThatRestartsGetsTheIconAgain) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();

    // The panel crashes and comes back with a watcher of its own, which knows
    // no icon until the program registers again.
    ASSERT_TRUE(desktop.restartPanel()) << desktop.problem();
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    PanelView panel(desktop, desktop.registeredItems().front());
    ASSERT_TRUE(panel.found()) << app->log();
    EXPECT_TRUE(texts(panel.open()).contains(QStringLiteral("Quit Lumenkey")));
}

// The settings item opens the first window on the compositor: Qt comes then,
// on Wayland, in the windows' helper; the program goes on answering and quits
// in order, its window with it.
TEST_F(DesktopTrayTest, TheSettingsItemOpensAWindowOnWaylandWithQtLoadedThen) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    // In a sanitizer build, Qt's Wayland client keeps memory at exit, some of
    // it from a graphics library unloaded by then that the leak check cannot
    // name for a suppression: this copy's exit is not checked for leaks (every
    // other test that starts the program is).
    std::vector<std::string> environment = kEmulated;
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", environment);
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    EXPECT_FALSE(maps(app->pid(), "libQt6")) << "no window is open yet";
    PanelView panel(desktop, desktop.registeredItems().front());
    ASSERT_TRUE(panel.found()) << app->log();
    const pid_t windows = openTheSettingsWindow(panel, *app);
    EXPECT_TRUE(eventually([&] { return swayWindowOf(desktop, windows) != "none"; })) << app->log();
    // The menu still answers, the window open.
    EXPECT_TRUE(eventually([&] { return texts(panel.open()).contains(QStringLiteral("Stop Effect")); }))
        << app->log();
    kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->wait(), 0) << app->log();
    EXPECT_NE(app->log().find("Lumenkey: SIGTERM: quitting"), std::string::npos) << app->log();
    EXPECT_TRUE(eventually([&] { return lumenkey::testing::processEnded(windows); })) << "its window closed with it";
}

// Whether sway shows a window of process `pid`, and whether it floats
// (a popup) rather than being tiled: "floating", "tiled" or "none".
std::string swayWindowOf(const WaylandDesktop& desktop, pid_t pid) {
    std::string socket;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(desktop.folder() / "runtime", error)) {
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) {
            socket = entry.path().string();
        }
    }
    ProgramProcess ask("/usr/bin/swaymsg", {"-s", socket, "-r", "-t", "get_tree"}, desktop.folder(),
                       desktop.folder() / "swaymsg.log");
    ask.wait();
    const nlohmann::json tree = nlohmann::json::parse(ask.out(), nullptr, false);
    std::string found = "none";
    const std::function<void(const nlohmann::json&, bool)> walk = [&](const nlohmann::json& node, bool floating) {
        if (!node.is_object()) {
            return;
        }
        if (node.value("pid", -1) == pid) {
            found = floating ? "floating" : "tiled";
        }
        for (const auto& child : node.value("nodes", nlohmann::json::array())) {
            walk(child, floating);
        }
        for (const auto& child : node.value("floating_nodes", nlohmann::json::array())) {
            walk(child, true);
        }
    };
    walk(tree, false);
    return found;
}

// swaybar draws no menus: its right click asks the item for one (ContextMenu),
// and the program's own menu, drawn by its windows' helper, shows as a popup
// that floats, never as a window tiled over the screen.
TEST_F(DesktopTrayTest, OnSwaybarTheContextMenuIsAFloatingPopup) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    std::vector<std::string> environment = kEmulated;
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // Qt's Wayland client at exit (see above)
    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", environment);
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    PanelView panel(desktop, desktop.registeredItems().front());
    ASSERT_TRUE(panel.found()) << app->log();
    panel.contextMenu(10, 10);
    std::string shown;
    EXPECT_TRUE(eventually([&] {
        const pid_t windows = lumenkey::testing::runningChild(app->pid(), "lumenkey-windows");
        return windows > 0 && (shown = swayWindowOf(desktop, windows)) != "none";
    }, 30.0)) << app->log();
    EXPECT_EQ(shown, "floating") << app->log();
    EXPECT_FALSE(maps(app->pid(), "libQt6")) << "the menu is the windows' helper's: " << app->log();
    kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->wait(), 0) << app->log();
}

// A checkout in a folder only root may enter: the desktop's user cannot reach
// the program there, so the desktop runs it from a copy of its own, with its
// windows' helper, and the first window still opens.
TEST_F(DesktopTrayTest, AProgramOnlyRootCanReachRunsFromTheDesktopsCopyWithItsWindowsHelper) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the desktop runs as this user, who reaches the build wherever it is";
    }
    const lumenkey::testing::TempDir hidden("lumenkey-root-only");
    ASSERT_EQ(::chmod(hidden.path().c_str(), 0700), 0);
    const fs::path built = fs::path(LUMENKEY_BINARY).parent_path();
    std::error_code error;
    fs::create_directories(hidden.path() / "bin", error);
    for (const char* file : {"lumenkey", "lumenkey-windows"}) {
        fs::copy_file(built / file, hidden.path() / "bin" / file, error);
        ASSERT_FALSE(error) << file << ": " << error.message();
    }
    const fs::path program = hidden.path() / "bin" / "lumenkey";

    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    std::vector<std::string> environment = kEmulated;
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // Qt's Wayland client, as above
    const auto app = desktop.start(program.string(), {}, "app.log", environment);
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    PanelView panel(desktop, desktop.registeredItems().front());
    ASSERT_TRUE(panel.found()) << app->log();
    openTheSettingsWindow(panel, *app);
    EXPECT_EQ(app->log().find("cannot load the GUI"), std::string::npos) << app->log();
    kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->wait(), 0) << app->log();
}

TEST_F(DesktopTrayTest, TheMenuReadOverDbusmenuShowsItsItemsAndItsClicksAct) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    ASSERT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    PanelView panel(desktop, desktop.registeredItems().front());
    ASSERT_TRUE(panel.found()) << app->log();
    ASSERT_TRUE(eventually([&] { return panel.programProperty("State") == QStringLiteral("running"); }))
        << app->log();

    std::vector<MenuItem> menu;
    ASSERT_TRUE(eventually([&] {
        menu = panel.open();
        return texts(menu).contains(QStringLiteral("Stop Effect"));
    })) << texts(menu).join(QLatin1Char('|')).toStdString();
    const QStringList shown = texts(menu);
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown[0], QStringLiteral("\u25CF Running"));
    // The two permission lines say what this machine allows; from the first
    // separator on, the items are the same everywhere.
    const QStringList fromDevices{
        QStringLiteral("---"), QStringLiteral("\u2328 Ornata Chroma V2"), QStringLiteral("---"),
        QStringLiteral("Stop Effect"), QStringLiteral("---"), QStringLiteral("Background"), QStringLiteral("Off"),
        QStringLiteral("Gradient"), QStringLiteral("Breathing Gradient"), QStringLiteral("Breathing Color"),
        QStringLiteral("Solid Color"), QStringLiteral("Audio Spectrum"), QStringLiteral("Current Background Settings..."),
        QStringLiteral("Key Colors..."),
        QStringLiteral("---"),
        QStringLiteral("Effect"), QStringLiteral("None"), QStringLiteral("Ripple"), QStringLiteral("Centipede"),
        QStringLiteral("AlphaStick"), QStringLiteral("AlphaSplat"), QStringLiteral("Current Effect Settings..."),
        QStringLiteral("Test Effect"), QStringLiteral("---"), QStringLiteral("Profiles"),
        QStringLiteral("Save Current as Profile..."), QStringLiteral("---"), QStringLiteral("Launch at Login"),
        QStringLiteral("---"), QStringLiteral("Quit Lumenkey")};
    EXPECT_EQ(shown.mid(3), fromDevices);
    // No key shortcut is exported: GTK panels cannot take Qt's.
    for (const MenuItem& item : menu) {
        EXPECT_FALSE(item.properties.contains(QStringLiteral("shortcut"))) << item.label().toStdString();
    }

    // The same ids on the next opening.
    std::map<int, QString> ids;
    for (const MenuItem& item : menu) {
        ids[item.id] = item.label();
    }
    std::map<int, QString> again;
    for (const MenuItem& item : panel.open()) {
        again[item.id] = item.label();
    }
    EXPECT_EQ(again, ids);

    // A click acts on the keyboard: stopping hands it back to its own effect,
    // and the icon's picture and tooltip follow.
    const int solidColor = idOf(menu, QStringLiteral("Solid Color"));
    ASSERT_GE(solidColor, 0);
    EXPECT_TRUE(eventually([&] { return panel.toolTip().contains(QStringLiteral("\u25CF Running")); }))
        << panel.toolTip().toStdString();
    const QByteArray running = panel.picture();
    EXPECT_FALSE(running.isEmpty());
    panel.click(idOf(menu, QStringLiteral("Stop Effect")));
    EXPECT_TRUE(eventually([&] { return panel.keyboardMode() == QStringLiteral("spectrum"); })) << app->log();
    EXPECT_TRUE(eventually([&] { return texts(panel.open()).contains(QStringLiteral("Start Effect")); }));
    EXPECT_TRUE(eventually([&] { return panel.toolTip().contains(QStringLiteral("\u25CB Stopped")); }))
        << panel.toolTip().toStdString();
    EXPECT_NE(panel.picture(), running);

    // A click with the id the panel had before the state changed still acts.
    panel.click(solidColor);
    EXPECT_TRUE(eventually([&] { return panel.programProperty("Background") == QStringLiteral("solidColor"); }))
        << app->log();
    const std::vector<MenuItem> after = panel.open();
    EXPECT_EQ(idOf(after, QStringLiteral("Solid Color")), solidColor);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const MenuItem& item) {
        return item.label() == QStringLiteral("Solid Color") && item.checked();
    }));
    panel.click(idOf(after, QStringLiteral("Start Effect")));
    EXPECT_TRUE(eventually([&] { return panel.keyboardMode() == QStringLiteral("custom"); })) << app->log();
}

} // namespace
