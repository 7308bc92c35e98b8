/*
 * Builds the application object with a tray front attached and checks what a user can reach from
 * it: the virtual keyboard window, the tray menu and the tray icon. Tests call make() first, then
 * look up windows and menus among Qt's top-level widgets by object name. They drive the
 * application by triggering actions, emitting the icon's signal or calling checkTrayHost(), and
 * read the results from visibility, menu contents and the captured log.
 */
#include "AppTestSupport.h"

#include "app/shell/LumenkeyApp.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayFront.h"
#include "lowlevel/DeviceBackend.h"
#include "tests/support/CapturingLogger.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

// The type is checked after the name, so a widget with the right name but another type is passed
// over and the search goes on. The result is nullptr when nothing matches, and is not owned by the
// caller.
template <typename T>
T* topLevel(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name) {
            if (auto* found = qobject_cast<T*>(widget)) {
                return found;
            }
        }
    }
    return nullptr;
}

QAction* menuAction(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) {
            return action;
        }
    }
    return nullptr;
}

// The application object in tray mode, built but not launched (nothing starts).
class LumenkeyAppTest : public ::testing::Test {
protected:
    // The QApplication has to exist before a widget is made. The variable is set before make()
    // runs, so that settings looked up through XDG_CONFIG_HOME land in the temporary directory.
    LumenkeyAppTest() {
        apptest::qtApp();
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    // Runs after the test body, when the test's local application object is already gone.
    ~LumenkeyAppTest() override { bridge_use_backend(nullptr); }

    std::unique_ptr<LumenkeyApp> make(bool virtualKeyboard, std::function<bool()> trayAvailable = [] { return true; }) {
        LumenkeyApp::Options options;
        options.virtualKeyboard = virtualKeyboard;
        auto app = std::make_unique<LumenkeyApp>(options, logger_, mainLoop_);
        auto front = std::make_unique<TrayFront>(*app, std::move(trayAvailable));
        // Taken before the move, which leaves the local pointer null. It is valid only as long as
        // the returned application object lives.
        front_ = front.get();
        app->attachFront(std::move(front));
        return app;
    }

    QTemporaryDir config_;
    CapturingLogger logger_;
    QtMainQueue mainLoop_;
    TrayFront* front_ = nullptr;  // owned by the application object
};

TEST_F(LumenkeyAppTest, TheVirtualKeyboardComesBackFromTheMenuAndFromAClickOnTheIcon) {
    auto app = make(true);
    auto* keyboard = topLevel<QWidget>(QStringLiteral("virtualKeyboard"));
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->isVisible());
    auto* menu = topLevel<QMenu>(QStringLiteral("trayMenu"));
    ASSERT_NE(menu, nullptr);

    // Below every other item, after a separator.
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions.last()->objectName(), QStringLiteral("showVirtualKeyboard"));
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Show Virtual Keyboard"));
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions[actions.size() - 3]->objectName(), QStringLiteral("quit"));

    keyboard->close();
    EXPECT_FALSE(keyboard->isVisible());
    actions.last()->trigger();
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_EQ(topLevel<QWidget>(QStringLiteral("virtualKeyboard")), keyboard) << "the same window, not a new one";

    keyboard->close();
    auto* icon = front_->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
    ASSERT_NE(icon, nullptr);
    // Emitted by hand, because a real click would need a tray host that displays the icon.
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(keyboard->isVisible());
}

TEST_F(LumenkeyAppTest, WithoutTheVirtualKeyboardTheMenuHasNoItemForIt) {
    auto app = make(false);
    auto* menu = topLevel<QMenu>(QStringLiteral("trayMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuAction(menu, QStringLiteral("showVirtualKeyboard")), nullptr);
    // Quit being last also shows that the separator went away with the item.
    EXPECT_EQ(menu->actions().last()->objectName(), QStringLiteral("quit"));
}

TEST_F(LumenkeyAppTest, WithoutATrayTheIconWaitsForOne) {
    bool tray = false;
    // The probe reads the variable by reference, so assigning it later makes a tray "appear". It
    // is declared before the application object and so outlives it.
    auto app = make(true, [&tray] { return tray; });
    EXPECT_EQ(front_->trayIcon(), nullptr);
    EXPECT_EQ(topLevel<QMenu>(QStringLiteral("trayMenu")), nullptr);
    EXPECT_TRUE(logger_.contains(
        "Lumenkey: no system tray yet; the lighting runs, and the icon shows when a tray appears"));
    auto* keyboard = topLevel<QWidget>(QStringLiteral("virtualKeyboard"));
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->isVisible()) << "the window that was asked for shows without a tray";

    front_->checkTrayHost();  // a sign of a host, but still none there
    EXPECT_EQ(front_->trayIcon(), nullptr);
    tray = true;
    front_->checkTrayHost();
    ASSERT_NE(front_->trayIcon(), nullptr);
    EXPECT_TRUE(logger_.contains("Lumenkey: a system tray appeared; showing the icon"));
    front_->checkTrayHost();
    EXPECT_EQ(front_->findChildren<QSystemTrayIcon*>().size(), 1) << "one icon for any number of signs";
}

} // namespace
} // namespace lumenkey
