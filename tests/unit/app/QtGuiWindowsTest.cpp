// The tray mode's windows as its windows' helper shows them, each made when first asked for
// (offscreen Qt).
#include "AppTestSupport.h"

#include "app/gui/PermissionHelpWindow.h"
#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/QtGuiWindows.h"
#include "app/gui/TrayPopupMenu.h"
#include "app/tray/TrayMenuModel.h"

#include <QMenu>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

using apptest::EngineRig;

#define EXPECT_EVENTUALLY(condition) EXPECT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition

class QtGuiWindowsTest : public ::testing::Test {
protected:
    QtGuiWindowsTest() {
        QtGuiWindows::Parts parts;
        parts.quit = [this] { ++quits_; };
        parts.engine = rig_.engine;
        parts.settings = &rig_.settings;
        parts.keyboard = rig_.keyboard;
        parts.keyboardWindowClosed = [this] { ++keyboardClosings_; };
        parts.help = PermissionHelp({QStringLiteral("/nonexistent/permissions.md")},
                                    [](const QUrl&, std::function<void()>) {});
        windows_ = std::make_unique<QtGuiWindows>(std::move(parts));
    }

    TrayMenuModel::Parts menuParts() {
        TrayMenuModel::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), nullptr, [] {}};
        return parts;
    }

    EngineRig rig_;
    int quits_ = 0;
    int keyboardClosings_ = 0;
    std::unique_ptr<QtGuiWindows> windows_;
};

TEST_F(QtGuiWindowsTest, TheVirtualKeyboardsWindowIsMadeOnceAndComesBack) {
    EXPECT_EQ(windows_->keyboardWindow(), nullptr) << "nothing before it is asked for";
    windows_->showVirtualKeyboard();
    QWidget* keyboard = windows_->keyboardWindow();
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_EQ(keyboard->objectName(), QStringLiteral("virtualKeyboard"));
    EXPECT_EQ(keyboard->windowTitle(), QStringLiteral("Lumenkey Preview \u2014 Virtual Keyboard"));
    EXPECT_FALSE(keyboard->windowIcon().isNull());

    keyboard->close();
    EXPECT_FALSE(keyboard->isVisible());
    EXPECT_EQ(keyboardClosings_, 1) << "the program is told the user closed it";

    windows_->showVirtualKeyboard();
    EXPECT_EQ(windows_->keyboardWindow(), keyboard) << "the same window, not a new one";
    EXPECT_TRUE(keyboard->isVisible());
}

TEST_F(QtGuiWindowsTest, ThePreferencesOpenInOneWindowAtTheirSection) {
    windows_->showPreferences(PreferencesFocus::currentBackground);
    ASSERT_NE(windows_->preferences(), nullptr);
    QWidget* window = windows_->preferences()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Background Settings"));

    windows_->showPreferences(PreferencesFocus::currentEffect);
    EXPECT_EQ(windows_->preferences()->window(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Effect Settings"));
    EXPECT_EQ(windows_->preferences()->view()->sectionTitle(), QStringLiteral("Current Effect Settings"));
}

TEST_F(QtGuiWindowsTest, TheHelpWithoutAPageOpensTheProgramsOwnWindow) {
    windows_->openHelp(TrayMenuModel::kHelpInputMonitoring);
    bool shown = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        shown |= widget->isVisible() && qobject_cast<PermissionHelpWindow*>(widget) != nullptr;
    }
    EXPECT_TRUE(shown);
}

TEST_F(QtGuiWindowsTest, TheMenuPopsUpForItsModelAtThePoint) {
    TrayMenuModel model(menuParts(), rig_.queue);
    windows_->popUpMenu(model, 30, 40);
    TrayPopupMenu* popup = windows_->popupMenu();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup->menu()));
    EXPECT_EQ(&popup->model(), &model);
    EXPECT_EQ(popup->menu()->actions().size(), static_cast<qsizetype>(model.items().size()));
    popup->menu()->hide();

    windows_->popUpMenu(model, 30, 40);
    EXPECT_EQ(windows_->popupMenu(), popup) << "one menu for the model";
    popup->menu()->hide();
}

TEST_F(QtGuiWindowsTest, TheToolTipShowsAndHides) {
    windows_->showToolTip("Lumenkey\n\u25CB Stopped", 30, 40);
    EXPECT_EVENTUALLY(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Lumenkey\n\u25CB Stopped"));
    windows_->hideToolTip();
    EXPECT_EVENTUALLY(!QToolTip::isVisible());
}

} // namespace
} // namespace lumenkey
