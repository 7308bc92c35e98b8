// The tray menu drawn by a process other than the menu's: a QMenu read from
// the program's dbusmenu server, with the real menu model behind it, over a
// session bus of the test's own or a peer-to-peer socket (offscreen Qt). The
// server's side and the popup's share Qt's loop, each on a connection of its own.
#include "tests/unit/app/AppTestSupport.h"
#include "tests/unit/app/MenuMirror.h"

#include "app/bus/BusConnection.h"
#include "app/gui/DbusMenuLayout.h"
#include "app/gui/DbusMenuPopup.h"
#include "app/gui/SdBusQtPump.h"
#include "app/settings/LoginItem.h"
#include "app/tray/DbusMenuServer.h"
#include "app/tray/TrayMenuModel.h"
#include "lowlevel/USBWatcher.h"
#include "tests/support/BusClient.h"
#include "tests/support/PeerBus.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace lumenkey {
namespace {

using apptest::EngineRig;

#define EXPECT_EVENTUALLY(condition) EXPECT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition
#define ASSERT_EVENTUALLY(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition

// A label of the model's as a QAction holds it: '&' doubled, as the server's
// '_' escaping comes back through the popup's mnemonics.
QString qtText(const std::string& label) { return QString::fromStdString(label).replace(u'&', QStringLiteral("&&")); }

// How the popup reaches the program: as a panel does, by the program's name
// on a session bus; or as the program's own window process does, over a
// socket of their own with no names.
enum class Transport { sessionBus, peerToPeer };

class DbusMenuPopupTest : public ::testing::TestWithParam<Transport> {
protected:
    DbusMenuPopupTest() {
        TrayMenuModel::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), &watcher_, [this] { ++quits_; }};
        parts.loginItem = &loginItem_;
        parts.out = &out_;
        model_ = std::make_unique<TrayMenuModel>(std::move(parts), rig_.queue);
    }
    ~DbusMenuPopupTest() override {
        popup_.reset();
        pump_.reset();
        client_.reset();
        menuServer_.reset();
        server_.reset();
        model_.reset();
    }

    // The program's side serves the menu; on a bus the popup reads it from
    // the server's unique name.
    void serve(DbusMenuServer::Layout layout = DbusMenuServer::Layout::asTheModel) {
        std::string service;
        if (GetParam() == Transport::sessionBus) {
            std::string problem;
            server_ = BusConnection::openSession(rig_.queue, rig_.logger, problem);
            ASSERT_NE(server_, nullptr) << problem;
            service = server_->uniqueName();
            client_ = testing::connectToBus(bus_.address());
        } else {
            testing::PeerBuses buses = testing::connectPeers();
            ASSERT_TRUE(buses.server && buses.client);
            server_ = BusConnection::adopt(std::move(buses.server), rig_.queue, rig_.logger);
            client_ = std::move(buses.client);
        }
        ASSERT_NE(client_, nullptr);
        menuServer_ = std::make_unique<DbusMenuServer>(*model_, *server_, layout);
        ASSERT_TRUE(menuServer_->exportObject());
        pump_ = std::make_unique<SdBusQtPump>(client_.get());
        popup_ = std::make_unique<DbusMenuPopup>(*pump_, service, DbusMenuServer::kObjectPath, log_);
    }

    // Opens the popup once the watcher has listed the keyboard.
    void openWithTheKeyboardListed() {
        ASSERT_EVENTUALLY(model_->itemNamed("device") != nullptr);
        popup_->popUp(20, 20);
        ASSERT_EVENTUALLY(popup_->menu()->isVisible());
    }

    QAction* action(const std::string& name) const {
        const TrayMenuItem* item = model_->itemNamed(name);
        return item != nullptr ? popup_->actionFor(item->id) : nullptr;
    }

    // Whether the action shows the item as the model has it now.
    static bool shows(const QAction& a, const TrayMenuItem& item) {
        const bool separator = item.kind == TrayMenuItem::Kind::separator;
        return a.data().toInt() == item.id && a.isSeparator() == separator && a.isVisible() == item.visible &&
               (separator ||
                (a.text() == qtText(item.label) &&
                 (item.toolTip.empty() || a.toolTip().toStdString() == item.toolTip) && a.isEnabled() == item.enabled &&
                 a.isCheckable() == (item.toggle != TrayMenuItem::Toggle::none) &&
                 (!a.isCheckable() || a.isChecked() == item.checked) &&
                 a.shortcut() == (item.quitShortcut ? QKeySequence(Qt::CTRL | Qt::Key_Q) : QKeySequence())));
    }

    // Whether the popup's actions are the model's items, in its order.
    ::testing::AssertionResult mirrorsTheModel() const {
        return apptest::actionsShowItems(*popup_->menu(), model_->items(), &shows);
    }
    // The same, once what the model last announced has reached the popup
    // (the model may change again while a test looks, as the monitor reports).
    ::testing::AssertionResult mirrorsTheModelSoon() const {
        (void)QTest::qWaitFor([&] { return static_cast<bool>(mirrorsTheModel()); }, 10000);
        return mirrorsTheModel();
    }

    testing::TempDir config_;
    testing::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().c_str()};
    testing::SessionBus bus_;
    testing::ScopedEnv busAddress_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
    EngineRig rig_;
    USBWatcher watcher_{rig_.queue};
    LoginItem loginItem_{"/usr/bin/lumenkey"};
    int quits_ = 0;
    std::ostringstream out_;
    std::unique_ptr<TrayMenuModel> model_;
    std::unique_ptr<BusConnection> server_;
    std::unique_ptr<DbusMenuServer> menuServer_;
    linux_platform::SdBus client_;
    std::unique_ptr<SdBusQtPump> pump_;
    CapturingLogger log_;
    std::unique_ptr<DbusMenuPopup> popup_;
};

TEST_P(DbusMenuPopupTest, ShowsTheModelsItemsAndFollowsThemInPlaceWhileOpen) {
    serve();
    openWithTheKeyboardListed();
    EXPECT_TRUE(mirrorsTheModelSoon());
    EXPECT_TRUE(popup_->menu()->toolTipsVisible()) << "the permission lines say what they mean";
    ASSERT_FALSE(model_->itemNamed("accessibility")->toolTip.empty());
    EXPECT_EQ(action("accessibility")->toolTip().toStdString(), model_->itemNamed("accessibility")->toolTip);

    // The radio items of each set exclude each other; the login item checks alone.
    QAction* off = action("background:off");
    ASSERT_NE(off->actionGroup(), nullptr);
    EXPECT_TRUE(off->actionGroup()->isExclusive());
    EXPECT_EQ(off->actionGroup(), action("background:gradient")->actionGroup());
    EXPECT_NE(off->actionGroup(), action("effect:Ripple")->actionGroup());
    EXPECT_EQ(action("launchAtLogin")->actionGroup(), nullptr);

    // What changes while the menu is open changes on the actions shown.
    QAction* status = action("statusLine");
    rig_.events->permission = true;
    rig_.engine->start();
    rig_.monitor->start();
    EXPECT_EVENTUALLY(status->text() == QStringLiteral("\u25CF Running"));
    EXPECT_EQ(action("statusLine"), status);
    ASSERT_FALSE(off->isChecked());
    ASSERT_TRUE(model_->activate(model_->itemNamed("background:off")->id));  // as a panel's click does
    EXPECT_EVENTUALLY(off->isChecked());
    EXPECT_EQ(action("background:off"), off);
    EXPECT_TRUE(popup_->menu()->isVisible());
    EXPECT_TRUE(mirrorsTheModelSoon());
}

// A device plugged while the menu is open: its line comes in where the model
// has it, and every action shown before keeps its item.
TEST_P(DbusMenuPopupTest, ALayoutChangeWhileOpenBringsTheNewLineAndKeepsTheOthers) {
    serve();
    openWithTheKeyboardListed();
    std::map<int, QAction*> before;
    for (QAction* a : popup_->menu()->actions()) {
        before[a->data().toInt()] = a;
    }
    const std::size_t itemsBefore = model_->items().size();

    rig_.backend->setOtherDevices({{0x1532, 0x0084}});
    watcher_.refresh();
    ASSERT_EVENTUALLY(model_->items().size() > itemsBefore);
    EXPECT_EVENTUALLY(static_cast<std::size_t>(popup_->menu()->actions().size()) == model_->items().size());
    EXPECT_TRUE(mirrorsTheModelSoon());
    for (const auto& [id, a] : before) {
        EXPECT_EQ(popup_->actionFor(id), a) << a->text().toStdString();
    }
    EXPECT_TRUE(popup_->menu()->isVisible());
}

TEST_P(DbusMenuPopupTest, AChoiceActsOnTheModelAndTheCheckMarksAreTheServers) {
    serve();
    openWithTheKeyboardListed();
    action("background:off")->trigger();
    EXPECT_EVENTUALLY(rig_.store.getString("backgroundType") == "off");
    EXPECT_EVENTUALLY(action("background:off")->isChecked());
    EXPECT_FALSE(action("background:breathingGradient")->isChecked());

    // Qt toggles the check mark on a click; a login item that could not be
    // changed (a file stands where the autostart folder goes) shows it was not.
    std::ofstream((config_.path() / "autostart").string()) << "not a folder";
    popup_->popUp(20, 20);
    ASSERT_EVENTUALLY(popup_->menu()->isVisible() && !popup_->asking());
    action("launchAtLogin")->trigger();
    EXPECT_FALSE(action("launchAtLogin")->isChecked());
    EXPECT_EVENTUALLY(out_.str().rfind("Launch at login error: ", 0) == 0u);
    EXPECT_FALSE(action("launchAtLogin")->isChecked());
    EXPECT_TRUE(mirrorsTheModelSoon());
}

TEST_P(DbusMenuPopupTest, CtrlQQuitsFromTheOpenMenuAndEscapeClosesIt) {
    serve();
    QSignalSpy closed(popup_.get(), &DbusMenuPopup::closed);
    openWithTheKeyboardListed();
    EXPECT_EQ(closed.count(), 0);
    QTest::keyClick(popup_->menu(), Qt::Key_Escape);
    EXPECT_EVENTUALLY(!popup_->menu()->isVisible());
    EXPECT_EVENTUALLY(closed.count() == 1);

    popup_->popUp(30, 30);
    ASSERT_EVENTUALLY(popup_->menu()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup_->menu()));
    QTest::keyClick(popup_->menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EVENTUALLY(quits_ == 1);
    EXPECT_FALSE(popup_->menu()->isVisible());
    EXPECT_EVENTUALLY(closed.count() == 2);
}

// Nothing announces the login item: each opening asks the model, so the menu
// shows what the autostart folder says now; a second click while it is open
// brings the one menu there, not another beside it.
TEST_P(DbusMenuPopupTest, EachOpeningShowsTheLoginItemAsItIsNowInTheOneMenu) {
    serve();
    openWithTheKeyboardListed();
    ASSERT_FALSE(action("launchAtLogin")->isChecked());
    popup_->menu()->hide();
    ASSERT_EVENTUALLY(!popup_->menu()->isVisible());

    loginItem_.setEnabled(true, out_);
    popup_->popUp(20, 20);
    EXPECT_EVENTUALLY(popup_->menu()->isVisible() && !popup_->asking() && action("launchAtLogin")->isChecked());
    EXPECT_TRUE(mirrorsTheModelSoon());

    const int menus = static_cast<int>(popup_->menu()->findChildren<QMenu*>().size());
    popup_->popUp(40, 40);
    EXPECT_EVENTUALLY(!popup_->asking());
    EXPECT_TRUE(popup_->menu()->isVisible());
    EXPECT_EQ(static_cast<int>(popup_->menu()->findChildren<QMenu*>().size()), menus);
}

// Where a desktop shows the choice groups as submenus, the popup does too:
// each group's choices under its title, and a choice there acts.
TEST_P(DbusMenuPopupTest, GroupsServedAsSubmenusAreSubmenus) {
    serve(DbusMenuServer::Layout::groupsAsSubmenus);
    openWithTheKeyboardListed();
    QMenu* backgrounds = action("backgroundTitle")->menu<QMenu*>();
    ASSERT_NE(backgrounds, nullptr);
    std::vector<int> shown;
    for (QAction* a : backgrounds->actions()) {
        shown.push_back(a->data().toInt());
    }
    std::vector<int> choices;
    for (const TrayMenuItem& item : model_->items()) {
        if (item.name.rfind("background:", 0) == 0) {
            choices.push_back(item.id);
            ASSERT_NE(popup_->actionFor(item.id), nullptr) << item.name;
            EXPECT_TRUE(shows(*popup_->actionFor(item.id), item)) << item.name;
        }
    }
    EXPECT_EQ(shown, choices);
    EXPECT_EQ(action("background:off")->actionGroup(), action("background:gradient")->actionGroup());
    const auto inRoot = popup_->menu()->actions();
    EXPECT_FALSE(inRoot.contains(action("background:off")));

    backgrounds->popup(QPoint(40, 40));
    ASSERT_EVENTUALLY(backgrounds->isVisible());
    action("background:off")->trigger();
    EXPECT_EVENTUALLY(rig_.store.getString("backgroundType") == "off");
}

INSTANTIATE_TEST_SUITE_P(Transports, DbusMenuPopupTest, ::testing::Values(Transport::sessionBus, Transport::peerToPeer),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::sessionBus ? "SessionBus" : "PeerToPeer";
                         });

// A peer that no longer answers (a program stopped or hung): no menu, a line
// in the log, the loop free meanwhile, and the next request asks again.
TEST(DbusMenuPopupPeerTest, ASilentPeerGivesNoMenuAndALogLine) {
    apptest::qtApp();
    testing::PeerBuses buses = testing::connectPeers();
    ASSERT_TRUE(buses.server && buses.client);
    auto serverPump = std::make_unique<SdBusQtPump>(buses.server.get());
    SdBusQtPump clientPump(buses.client.get());
    // Met once (sd-bus answers Ping itself), then silent.
    bool met = false;
    sd_bus_slot* ping = nullptr;
    ASSERT_GE(sd_bus_call_method_async(
                  buses.client.get(), &ping, nullptr, "/", "org.freedesktop.DBus.Peer", "Ping",
                  [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
                      *static_cast<bool*>(userdata) = !sd_bus_message_is_method_error(reply, nullptr);
                      return 0;
                  },
                  &met, ""),
              0);
    const linux_platform::SdBusSlot pinged(ping);
    clientPump.processSoon();
    ASSERT_EVENTUALLY(met);
    serverPump.reset();

    CapturingLogger log;
    DbusMenuPopup popup(clientPump, "", DbusMenuServer::kObjectPath, log, std::chrono::milliseconds(300));
    QSignalSpy closed(&popup, &DbusMenuPopup::closed);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        popup.popUp(10, 10);
        EXPECT_TRUE(popup.asking());
        EXPECT_EVENTUALLY(!popup.asking());
        EXPECT_FALSE(popup.menu()->isVisible());
        EXPECT_EVENTUALLY(closed.count() == attempt) << "no menu comes: the request is over";
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.rfind("Lumenkey: the tray menu did not come (", 0) == 0;
                                }),
                  attempt)
            << (lines.empty() ? "" : lines.back());
    }
}

TEST(DbusMenuTextTest, MnemonicsBecomeQtsAndTheRestStaysAsWritten) {
    const struct {
        const char* label;
        const char* qt;
    } cases[] = {
        {"Quit", "Quit"},
        {"_Quit", "&Quit"},
        {"Save__As", "Save_As"},          // a written underscore
        {"Tom & Jerry", "Tom && Jerry"},  // a written ampersand
        {"_a_b", "&ab"},                  // only the first marks a key
        {"end_", "end"},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(qtMenuText(each.label), each.qt) << each.label;
    }
}

} // namespace
} // namespace lumenkey
