// The Key Colors window on the real engine over the keyboard emulator
// (offscreen Qt): painting and clearing keys with the mouse and from the
// keyboard alone, the groups, the colour chooser and its recent colours.
#include "AppTestSupport.h"

#include "app/engine/PaintedKeys.h"
#include "app/gui/KeyColorBoard.h"
#include "app/gui/KeyColorsWindow.h"
#include "app/gui/QtGuiWindows.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lumenkey {
namespace {

using apptest::EngineRig;

class KeyColorsWindowTest : public ::testing::Test {
protected:
    KeyColorsWindowTest() {
        window_.show();
        board_ = window_.findChild<KeyColorBoard*>(QStringLiteral("keyColorsKeyboard"));
    }

    // The painted keys as the setting holds them.
    std::map<std::string, std::string> painted() const {
        std::map<std::string, std::string> keys;
        for (const auto& [key, color] : paintedKeys(rig_.settings)) {
            keys[std::string(key->name)] = hexColor(color);
        }
        return keys;
    }
    QPoint centreOf(const char* key) const { return board_->keyBox(key).center().toPoint(); }
    QPushButton* button(const QString& name) const { return window_.findChild<QPushButton*>(name); }

    EngineRig rig_;
    KeyColorsWindow window_{rig_.settings, rig_.engine};
    KeyColorBoard* board_ = nullptr;
};

TEST_F(KeyColorsWindowTest, AClickPaintsADragPaintsEveryKeyItCrossesAndARightClickClears) {
    ASSERT_NE(board_, nullptr);
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("Key Colors"));
    QTest::mouseClick(board_, Qt::LeftButton, {}, centreOf("W"));
    EXPECT_EQ(painted(), (std::map<std::string, std::string>{{"W", "#ff0000"}})) << "the current colour, stored";

    // Q to R along the top letter row, in one drag.
    QTest::mousePress(board_, Qt::LeftButton, {}, centreOf("Q"));
    for (const char* key : {"W", "E", "R"}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(centreOf(key)), board_->mapToGlobal(QPointF(centreOf(key))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(board_, &move);
    }
    QTest::mouseRelease(board_, Qt::LeftButton, {}, centreOf("R"));
    EXPECT_EQ(painted(), (std::map<std::string, std::string>{
                             {"Q", "#ff0000"}, {"W", "#ff0000"}, {"E", "#ff0000"}, {"R", "#ff0000"}}));

    QTest::mouseClick(board_, Qt::RightButton, {}, centreOf("E"));
    EXPECT_FALSE(painted().contains("E"));
    EXPECT_EQ(painted().size(), 3u);

    // Between the caps nothing is painted.
    const QRectF w = board_->keyBox("W");
    const QRectF e = board_->keyBox("E");
    QTest::mouseClick(board_, Qt::LeftButton, {}, QPointF((w.right() + e.left()) / 2, w.center().y()).toPoint());
    EXPECT_EQ(painted().size(), 3u);
}

TEST_F(KeyColorsWindowTest, TheKeyboardAloneMovesPaintsAndClears) {
    board_->setFocus();
    EXPECT_EQ(board_->focusKey().name, "ESC");
    QTest::keyClick(board_, Qt::Key_Right);  // F1
    QTest::keyClick(board_, Qt::Key_Down);   // the row below, nearest under F1
    QTest::keyClick(board_, Qt::Key_Down);   // the letters' row
    const std::string focused(board_->focusKey().name);
    EXPECT_EQ(board_->focusKey().row, 2);
    QTest::keyClick(board_, Qt::Key_Space);
    EXPECT_TRUE(painted().contains(focused)) << focused;
    QTest::keyClick(board_, Qt::Key_Left);
    QTest::keyClick(board_, Qt::Key_Space);
    EXPECT_EQ(painted().size(), 2u);
    QTest::keyClick(board_, Qt::Key_Delete);
    EXPECT_EQ(painted().size(), 1u);
    EXPECT_TRUE(painted().contains(focused));
    // The edge: no further to go.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(board_, Qt::Key_Left);
    }
    EXPECT_EQ(board_->focusKey().column, 1);
}

TEST_F(KeyColorsWindowTest, GroupsTheChooserRecentColoursAndClearAll) {
    window_.setColorChooser([](const QColor& current, QWidget*) -> std::optional<QColor> {
        EXPECT_EQ(current, QColor(255, 0, 0));
        return QColor(0, 0x80, 0xff);
    });
    button(QStringLiteral("keyColorsColor"))->click();
    EXPECT_EQ(window_.currentColor(), QColor(0, 0x80, 0xff));
    button(QStringLiteral("keyColorsGroup-fkeys"))->click();
    std::map<std::string, std::string> keys = painted();
    EXPECT_EQ(keys.size(), 12u);
    EXPECT_EQ(keys["F7"], "#0080ff");

    // The colour used before is one click away.
    ASSERT_EQ(window_.recentColors().size(), 2u);
    QPushButton* earlier = button(QStringLiteral("keyColorsRecent1"));
    ASSERT_NE(earlier, nullptr);
    EXPECT_TRUE(earlier->isVisibleTo(&window_));
    EXPECT_FALSE(button(QStringLiteral("keyColorsRecent2"))->isVisibleTo(&window_));
    earlier->click();
    EXPECT_EQ(window_.currentColor(), QColor(255, 0, 0));
    button(QStringLiteral("keyColorsGroup-arrows"))->click();
    EXPECT_EQ(painted().size(), 16u);
    EXPECT_EQ(painted()["UP"], "#ff0000");

    // A chooser that is cancelled changes nothing.
    window_.setColorChooser([](const QColor&, QWidget*) { return std::optional<QColor>(); });
    button(QStringLiteral("keyColorsColor"))->click();
    EXPECT_EQ(window_.currentColor(), QColor(255, 0, 0));

    button(QStringLiteral("keyColorsClearAll"))->click();
    EXPECT_TRUE(painted().empty());
}

// The window's picture is the keyboard's: a painted key shows on it at the
// next frame.
TEST_F(KeyColorsWindowTest, TheOneWindowOpensFromTheWindowsAndShowsTheLighting) {
    QtGuiWindows::Parts parts;
    parts.engine = rig_.engine;
    parts.settings = &rig_.settings;
    QtGuiWindows windows(std::move(parts));
    EXPECT_EQ(windows.keyColors(), nullptr);
    windows.showPreferences(PreferencesFocus::keyColors);
    KeyColorsWindow* shown = windows.keyColors();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(windows.preferences(), nullptr) << "not the preferences window";
    windows.showPreferences(PreferencesFocus::keyColors);
    EXPECT_EQ(windows.keyColors(), shown) << "the same window again";

    rig_.settings.setBackgroundType(BackgroundType::off);
    rig_.engine->start();
    ASSERT_FALSE(paintKeys(rig_.settings, {{"SPACE", "#00ff00"}}).has_value());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto frame = rig_.engine->lastFrame();
            return frame && (*frame)[cellOffset(5, 7) + 1] == 255;
        },
        10000))
        << "the painted key goes out to the keyboard";
    KeyColorBoard* board = shown->board();
    const QImage picture = board->grab().toImage();
    const QColor space = picture.pixelColor(board->keyBox("SPACE").center().toPoint());
    EXPECT_GT(space.green(), 200) << space.name().toStdString();
    EXPECT_LT(space.red(), 80);
}

} // namespace
} // namespace lumenkey
