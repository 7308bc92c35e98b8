// The preferences window on a screen too small for it (1280 x 800 at scale 2:
// 640 x 400 in the desktop's units), as this test program's offscreen platform
// is configured.
#include "AppTestSupport.h"

#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/SliderRow.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QLayout>

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

TEST(PreferencesWindowOnASmallScreen, FitsTheScreenAndScrollsToEveryRow) {
    apptest::qtApp();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.height(), PreferencesView::kSize)
        << "the offscreen platform was not given the small screen (QT_QPA_PLATFORM)";

    MemoryDefaultsStore store;
    EffectSettings settings(store);
    store.setString("backgroundType", "breathingColor");  // the mode with the most rows
    PreferencesWindowController controller;
    controller.show(settings, PreferencesFocus::currentBackground);
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << "title bar and all on the screen: " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " in " << available.width() << "x" << available.height() << " size "
        << window->width() << "x" << window->height() << " min " << window->minimumHeight() << " max "
        << window->maximumHeight();
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "still not resizable";

    // Sections, rows and texts are all there; the rows scroll.
    PreferencesView* view = controller.view();
    EXPECT_EQ(view->sectionTitle(), QStringLiteral("Current Background Settings"));
    EXPECT_EQ(view->selectedCaption(), QStringLiteral("Selected: Breathing Color"));
    ASSERT_EQ(view->rows().size(), 6u);
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("preferencesScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    SliderRow* last = view->rows().back();
    scroll->ensureWidgetVisible(last);
    const QRect lastInWindow(last->mapTo(window, QPoint(0, 0)), last->size());
    EXPECT_TRUE(window->rect().contains(lastInWindow));
    // The content keeps its size: 420 wide, as tall as its rows need, however
    // small the screen.
    EXPECT_EQ(view->width(), PreferencesView::kSize);
    EXPECT_GE(view->height(), PreferencesView::kSize);
    EXPECT_GE(view->height(), view->layout()->sizeHint().height());
}

} // namespace
} // namespace lumenkey
