// The tray mode's windows as its windows' helper shows them, each made when first asked for
// (offscreen Qt).
#include "AppTestSupport.h"

#include "app/gui/PermissionHelpWindow.h"
#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/QtGuiWindows.h"
#include "app/tray/TrayMenuModel.h"

#include <QTest>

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

} // namespace
} // namespace lumenkey
