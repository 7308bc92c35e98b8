/*
 * Checks what the tray icon tells the user: its tooltip, its picture and what a click does. The
 * fixture joins a TrayIcon to a test engine, settings and key monitor; the tests change those and
 * wait for the icon to follow while the event loop turns. The remaining tests call the functions
 * that build the tooltip and the pictures directly, and measure the pictures pixel by pixel.
 */
#include "AppTestSupport.h"

#include "app/gui/AppIcon.h"
#include "app/gui/Contrast.h"
#include "app/gui/TrayIcon.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

using apptest::EngineRig;

// Turns the event loop until the condition holds, for at most ten seconds, and prints the
// condition's text on failure. The updates arrive through the loop, so a plain EXPECT right after
// a change could run too early.
#define EXPECT_EVENTUALLY(condition) EXPECT_TRUE(QTest::qWaitFor([&] { return (condition); }, 10000)) << #condition

// Owns everything the icon refers to. Members are destroyed in reverse order, so `icon_` must stay
// the last one: it goes before the menu, the engine and the settings it was given.
class TrayIconTest : public ::testing::Test {
protected:
    explicit TrayIconTest(EngineRig::Attached attached = EngineRig::Attached::keyboard) : rig_(attached) {
        TrayIcon::Parts parts;
        // This icon gets no USB watcher and an empty quit action.
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), nullptr, {}};
        parts.menu = &menu_;
        parts.onClick = [this] { ++clicks_; };
        icon_ = std::make_unique<TrayIcon>(std::move(parts));
    }

    QStringList tipLines() const { return icon_->toolTip().split(QLatin1Char('\n')); }

    EngineRig rig_;
    QMenu menu_;
    int clicks_ = 0;
    std::unique_ptr<TrayIcon> icon_;
};

TEST_F(TrayIconTest, TooltipAndPictureFollowTheEngineTheSelectionAndTheKeys) {
    rig_.settings.setBackgroundType(BackgroundType::breathingColor);
    rig_.settings.setEffectType(EffectType::alphaSplat);
    // The selections reach the tooltip through the event loop. Once this line is right, the whole
    // tooltip can be compared without a further wait.
    EXPECT_EVENTUALLY(tipLines().value(2) == QStringLiteral("Background: Breathing Color \u00B7 Effect: AlphaSplat"));
    EXPECT_EQ(tipLines(), (QStringList{"Lumenkey", "\u25CB Stopped",
                                       "Background: Breathing Color \u00B7 Effect: AlphaSplat",
                                       "Key presses: not listened to while stopped"}));
    EXPECT_EQ(icon_->shownState(), EffectEngine::State::stopped);

    // Set before the monitor starts, so that the fake source can be installed and a press can
    // arrive further down.
    rig_.events->permission = true;
    rig_.engine->start();
    rig_.monitor->start();
    EXPECT_EVENTUALLY(icon_->shownState() == EffectEngine::State::running);
    EXPECT_EQ(tipLines().value(1), QStringLiteral("\u25CF Running"));
    EXPECT_TRUE(tipLines().value(3).startsWith(QStringLiteral("Key presses: none seen yet")));
    // While no press has been seen, the line also points to the command that explains why.
    EXPECT_NE(tipLines().value(3).indexOf(QStringLiteral("lumenkey --doctor")), -1);

    // The monitor announces the first press: the tooltip follows.
    ASSERT_TRUE(rig_.events->installed());
    rig_.events->press(0, U"a");
    // Nothing here asks the icon to refresh; the press alone has to bring the line up to date.
    EXPECT_EVENTUALLY(tipLines().value(3) == QStringLiteral("Key presses: arriving"));

    rig_.monitor->stop();
    rig_.engine->stop();
    EXPECT_EVENTUALLY(icon_->shownState() == EffectEngine::State::stopped);
    EXPECT_EQ(tipLines().value(1), QStringLiteral("\u25CB Stopped"));
}

TEST_F(TrayIconTest, AClickDoesTheGivenActionInsteadOfOpeningTheMenu) {
    // Signals are emitted by hand in place of a real tray host. Two activations but one counted
    // click: the Context one must not run the action.
    emit icon_->systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    emit icon_->systemTrayIcon()->activated(QSystemTrayIcon::Context);  // the host opens the menu itself
    EXPECT_EQ(clicks_, 1);
    EXPECT_EQ(icon_->systemTrayIcon()->contextMenu(), &menu_);
}

class TrayIconWithoutKeyboardTest : public TrayIconTest {
protected:
    TrayIconWithoutKeyboardTest() : TrayIconTest(EngineRig::Attached::nothing) {}
};

TEST_F(TrayIconWithoutKeyboardTest, WaitingShowsTheEnginesMessage) {
    // With no keyboard attached, starting leads to waiting, and the status line carries the
    // engine's own message in place of "Running".
    rig_.engine->start();
    EXPECT_EVENTUALLY(icon_->shownState() == EffectEngine::State::waitingForDevice);
    EXPECT_EQ(tipLines().value(1), QStringLiteral("\u25D0 Keyboard not found. Searching..."));
}

// The share of the icon's pixels that stand out from a panel of `panel` colour
// by at least 3:1 (the least for graphics), with the icon drawn at tray size.
double standOutShare(const QIcon& icon, const QColor& panel) {
    constexpr int kSize = 22;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    // Filled with the panel colour first, so transparent parts of the icon keep it. Their contrast
    // is then 1:1 and they do not count as standing out.
    image.fill(panel);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    // Painting has to be finished before the pixels are read.
    painter.end();
    int standing = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            standing += contrastRatio(image.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
        }
    }
    // The share is taken of all 484 pixels, transparent ones included, so a result of 0.3 takes at
    // least 146 pixels that stand out.
    return standing / double(kSize * kSize);
}

// The preview beside the user's copy: its tooltip says so, and its picture is
// not the user's copy's.
TEST(TrayPreview, TooltipSaysPreviewAndThePictureDiffers) {
    // The application must exist before icons are rendered to pixmaps below.
    apptest::qtApp();
    TrayStatus status;
    status.preview = true;
    EXPECT_TRUE(trayToolTip(status).startsWith(QStringLiteral("Lumenkey preview"))) << qPrintable(trayToolTip(status));
    status.preview = false;
    // The line break is part of the check: the name must end there, with no "preview" after it.
    EXPECT_TRUE(trayToolTip(status).startsWith(QStringLiteral("Lumenkey\n")));

    const QIcon own = trayStateIcon(EffectEngine::State::running);
    const QIcon preview = previewIcon(own);
    // Both pictures are brought to one pixel format, so that comparing raw pixel values is
    // meaningful.
    const QImage a = own.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = preview.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    // Equal sizes are required before the loop reads both images at the same coordinates.
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    // Integer division makes the limit 102, so at least 103 of the 1024 pixels must differ.
    EXPECT_GT(differing, 32 * 32 / 10) << "a mark big enough to see";
}

TEST(TrayToolTip, TheStatusLineSaysWhenTheLightingIsDimmedOrDarkWhileAway) {
    struct Case {
        EffectEngine::State state;
        bool away;
        WhenAway whenAway;
        const char* statusLine;
    };
    // The addition appears when three things meet: the engine runs, the user is away and the
    // setting is not `keep`. Each of the last three rows takes away one of them.
    const Case cases[] = {
        {EffectEngine::State::running, true, WhenAway::dim, "\u25CF Running \u00B7 dimmed while away"},
        {EffectEngine::State::running, true, WhenAway::off, "\u25CF Running \u00B7 dark while away"},
        {EffectEngine::State::running, true, WhenAway::keep, "\u25CF Running"},
        {EffectEngine::State::running, false, WhenAway::off, "\u25CF Running"},
        // Stopped, the keyboard shows its own effect: nothing is dimmed.
        {EffectEngine::State::stopped, true, WhenAway::off, "\u25CB Stopped"},
    };
    for (const Case& c : cases) {
        TrayStatus status;
        status.state = c.state;
        status.away = c.away;
        status.whenAway = c.whenAway;
        EXPECT_EQ(trayToolTip(status).split(QLatin1Char('\n')).value(1), QString::fromUtf8(c.statusLine));
    }
}

TEST(TrayStateIcon, EachStateHasItsOwnPictureReadableOnDarkAndLightPanels) {
    apptest::qtApp();
    const EffectEngine::State states[] = {EffectEngine::State::running, EffectEngine::State::waitingForDevice,
                                          EffectEngine::State::stopped};
    std::vector<QImage> pictures;
    for (EffectEngine::State state : states) {
        const QIcon icon = trayStateIcon(state);
        ASSERT_FALSE(icon.isNull()) << qPrintable(trayStateIconResource(state));
        // Breeze dark and light panels, and the plain black and white ones.
        for (const QColor panel : {QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(Qt::black),
                                   QColor(Qt::white)}) {
            // On a dark panel the light rim and the legend carry the shape, on a
            // light one the dark cap: either way a good part of the picture.
            EXPECT_GE(standOutShare(icon, panel), 0.3)
                << qPrintable(trayStateIconResource(state)) << " on " << qPrintable(panel.name());
        }
        pictures.push_back(icon.pixmap(22, 22).toImage());
    }
    // Compares each pair once: with three states 0-1, 0-2 and 1-2.
    for (size_t a = 0; a < pictures.size(); ++a) {
        for (size_t b = a + 1; b < pictures.size(); ++b) {
            EXPECT_NE(pictures[a], pictures[b]) << a << " and " << b << " look the same";
        }
    }
}

} // namespace
} // namespace lumenkey
