// The tray menu the program draws itself: a QMenu that mirrors the menu model
// and hands choices back to it (offscreen Qt).
#include "AppTestSupport.h"
#include "MenuMirror.h"

#include "app/gui/TrayPopupMenu.h"
#include "app/settings/LoginItem.h"
#include "app/tray/TrayMenuModel.h"
#include "lowlevel/USBWatcher.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace lumenkey {
namespace {

using apptest::EngineRig;

// Waits on the condition while the event loop runs; a deadline, not a pause.
#define EXPECT_EVENTUALLY(condition) EXPECT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition

class TrayPopupMenuTest : public ::testing::Test {
protected:
    TrayPopupMenuTest() {
        watcher_ = std::make_unique<USBWatcher>(rig_.queue);
        TrayMenuModel::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), watcher_.get(), [this] { ++quits_; }};
        parts.loginItem = &loginItem_;
        parts.out = &out_;
        model_ = std::make_unique<TrayMenuModel>(std::move(parts), rig_.queue);
        popup_ = std::make_unique<TrayPopupMenu>(*model_);
    }
    ~TrayPopupMenuTest() override {
        popup_.reset();
        model_.reset();
        watcher_.reset();
    }

    QAction* action(const QString& name) const { return popup_->menu()->findChild<QAction*>(name); }

    // Whether every action shows its item as the model has it now, in the
    // model's order.
    ::testing::AssertionResult mirrorsTheModel() const {
        return apptest::actionsShowItems(
            *popup_->menu(), model_->items(), [](const QAction& a, const TrayMenuItem& item) {
                const bool separator = item.kind == TrayMenuItem::Kind::separator;
                return a.data().toInt() == item.id && a.objectName().toStdString() == item.name &&
                       a.isSeparator() == separator && a.isVisible() == item.visible &&
                       (separator || (a.text().toStdString() == item.label &&
                                      // Without a tooltip of its own an action's is its text.
                                      (item.toolTip.empty() || a.toolTip().toStdString() == item.toolTip) &&
                                      a.isEnabled() == item.enabled &&
                                      a.isCheckable() == (item.toggle != TrayMenuItem::Toggle::none) &&
                                      (!a.isCheckable() || a.isChecked() == item.checked)));
            });
    }

    testing::TempDir config_;
    testing::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().c_str()};
    EngineRig rig_;
    std::unique_ptr<USBWatcher> watcher_;
    LoginItem loginItem_{"/usr/bin/lumenkey"};
    int quits_ = 0;
    std::ostringstream out_;
    std::unique_ptr<TrayMenuModel> model_;
    std::unique_ptr<TrayPopupMenu> popup_;
};

TEST_F(TrayPopupMenuTest, ShowsEveryItemOfTheModelAndFollowsItsChanges) {
    EXPECT_TRUE(mirrorsTheModel());
    EXPECT_TRUE(popup_->menu()->toolTipsVisible()) << "the permission lines say what they mean";

    // The radio items of each set exclude each other; the login item checks alone.
    QAction* off = action(QStringLiteral("background:off"));
    QAction* ripple = action(QStringLiteral("effect:Ripple"));
    ASSERT_NE(off->actionGroup(), nullptr);
    EXPECT_TRUE(off->actionGroup()->isExclusive());
    EXPECT_EQ(off->actionGroup(), action(QStringLiteral("background:gradient"))->actionGroup());
    EXPECT_NE(off->actionGroup(), ripple->actionGroup());
    EXPECT_EQ(action(QStringLiteral("launchAtLogin"))->actionGroup(), nullptr);
    EXPECT_TRUE(action(QStringLiteral("launchAtLogin"))->isCheckable());

    QAction* quit = action(QStringLiteral("quit"));
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(quit->shortcutContext(), Qt::ApplicationShortcut);

    // The watcher lists the keyboard: its line comes in and "no devices" goes.
    EXPECT_EVENTUALLY(action(QStringLiteral("device")) != nullptr && action(QStringLiteral("device"))->isVisible());
    EXPECT_FALSE(action(QStringLiteral("noDevices"))->isVisible());
    EXPECT_TRUE(mirrorsTheModel());

    rig_.events->permission = true;
    rig_.engine->start();
    rig_.monitor->start();
    EXPECT_EVENTUALLY(action(QStringLiteral("statusLine"))->text() == QStringLiteral("\u25CF Running"));
    EXPECT_TRUE(mirrorsTheModel());
}

// Device lines are inserted into the middle of the menu: every action made
// before keeps its item, and its place among the others.
TEST_F(TrayPopupMenuTest, ActionsKeepTheirItemsWhenDeviceLinesComeIn) {
    std::map<int, QAction*> before;
    for (QAction* a : popup_->menu()->actions()) {
        before[a->data().toInt()] = a;
    }
    ASSERT_EQ(model_->itemNamed("device"), nullptr) << "the watcher lists the devices on a later turn";

    EXPECT_EVENTUALLY(model_->itemNamed("device") != nullptr);
    EXPECT_EVENTUALLY(action(QStringLiteral("device")) != nullptr);
    for (const auto& [id, a] : before) {
        EXPECT_EQ(popup_->actionFor(id), a) << a->objectName().toStdString();
    }
    EXPECT_TRUE(mirrorsTheModel());
}

TEST_F(TrayPopupMenuTest, ATriggeredActionHasTheModelDoWhatItsItemDoes) {
    action(QStringLiteral("background:off"))->trigger();
    EXPECT_EQ(rig_.store.getString("backgroundType"), "off");
    EXPECT_TRUE(action(QStringLiteral("background:off"))->isChecked());
    EXPECT_FALSE(action(QStringLiteral("background:breathingGradient"))->isChecked());

    action(QStringLiteral("quit"))->trigger();
    EXPECT_EQ(quits_, 1);

    // Qt toggles the check mark on a click; the login item that could not be
    // changed shows it was not (a file stands where the autostart folder goes).
    std::ofstream((config_.path() / "autostart").string()) << "not a folder";
    action(QStringLiteral("launchAtLogin"))->trigger();
    EXPECT_EQ(out_.str().rfind("Launch at login error: ", 0), 0u) << out_.str();
    EXPECT_FALSE(action(QStringLiteral("launchAtLogin"))->isChecked());
}

// Nothing announces the login item: the menu asks the model each time it opens.
TEST_F(TrayPopupMenuTest, OpeningRefreshesFromTheModel) {
    ASSERT_FALSE(action(QStringLiteral("launchAtLogin"))->isChecked());
    loginItem_.setEnabled(true, out_);
    emit popup_->menu()->aboutToShow();
    EXPECT_TRUE(action(QStringLiteral("launchAtLogin"))->isChecked());
    EXPECT_TRUE(mirrorsTheModel());
}

TEST_F(TrayPopupMenuTest, CtrlQQuitsWhileTheMenuIsOpen) {
    QMenu* menu = popup_->menu();
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::keyClick(menu, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EVENTUALLY(quits_ == 1);
    EXPECT_FALSE(menu->isVisible());
}

} // namespace
} // namespace lumenkey
