#include "AppTestSupport.h"

#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/gui/Contrast.h"
#include "app/shell/KeyboardPicture.h"
#include "app/gui/KeyboardPreview.h"
#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/SliderRow.h"
#include "app/gui/ProfileRulesGroup.h"
#include "app/gui/QtMainQueue.h"
#include "app/profiles/ProfileRules.h"
#include "app/profiles/ProfileService.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace lumenkey {
namespace {

// The members depend on each other in the order of their declaration: the settings read and write
// the store, so the store is built first and destroyed last. Quit requests from the controller
// only raise a counter, so a test can see them while the program runs on.
class PreferencesWindowTest : public ::testing::Test {
protected:
    PreferencesWindowTest() { apptest::qtApp(); }

    // Returns the view as it is after this show. Tests that show the window again take the view
    // from the new call and do not keep the earlier pointer.
    PreferencesView* show(PreferencesFocus focus) {
        controller_.show(settings_, focus);
        return controller_.view();
    }

    MemoryDefaultsStore store_;
    EffectSettings settings_{store_};
    int quits_ = 0;
    PreferencesWindowController controller_{[this] { ++quits_; }};
};

TEST_F(PreferencesWindowTest, FirstShowMakesACentredFixedWindow) {
    // The controller makes no window until the first show.
    EXPECT_EQ(controller_.window(), nullptr);
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    QWidget* window = controller_.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Background Settings"));
    EXPECT_EQ(window->size(), QSize(420, 420));
    EXPECT_EQ(view->size(), QSize(420, 420));
    EXPECT_EQ(view->sectionTitle(), QStringLiteral("Current Background Settings"));
    EXPECT_EQ(view->findChild<QGroupBox*>(QStringLiteral("section"))->title(),
              QStringLiteral("Current Background Settings"));

    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // QRect centres round toward the top left, by a pixel on each side.
    EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 4);

    // Title bar and close button only: no minimise, maximise or resizing.
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST(PreferencesWindowFit, TheContentsOwnSizeWhereItFitsElseTheRoomWithAScrollBar) {
    struct Case {
        QSize content;
        QSize room;
        QSize expected;
    };
    const Case cases[] = {
        {{420, 420}, {1280, 760}, {420, 420}},  // fits
        {{420, 420}, {420, 420}, {420, 420}},   // exactly
        {{420, 420}, {640, 360}, {436, 360}},   // short: the scroll bar beside the rows
        {{420, 420}, {428, 360}, {428, 360}},   // short and narrow: what there is
        {{420, 420}, {300, 500}, {300, 420}},   // narrow only
        {{420, 420}, {0, 0}, {1, 1}},           // a screen with no room left
    };
    for (const Case& c : cases) {
        // The last argument is the width of the scroll bar. Content of 420 x 420 in a room of 640
        // x 360 is cut to 360 high, which needs the bar, so the width becomes 420 + 16 = 436. With
        // only 428 of width the result stops at 428. A room 500 high needs no bar, so there the
        // width is simply cut to 300. Neither side goes below 1, even for an empty room.
        EXPECT_EQ(PreferencesWindowController::fittedSize(c.content, c.room, 16), c.expected)
            << c.room.width() << "x" << c.room.height();
    }
}

TEST_F(PreferencesWindowTest, LaterShowsReuseTheWindowWhereTheUserLeftIt) {
    show(PreferencesFocus::currentBackground);
    QWidget* window = controller_.window();
    // Moved by an offset, so that the new place differs from the centred one. The position is then
    // read back and not computed, because it is the window's own report that later shows must
    // match.
    window->move(window->pos() + QPoint(40, 30));
    const QPoint moved = window->pos();

    PreferencesView* view = show(PreferencesFocus::currentEffect);
    EXPECT_EQ(controller_.window(), window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Effect Settings"));
    EXPECT_EQ(view->sectionTitle(), QStringLiteral("Current Effect Settings"));
    EXPECT_EQ(window->pos(), moved) << "not centred again";
    EXPECT_EQ(window->findChildren<PreferencesView*>().size(), 1);

    // Closing hides the window; the next show brings the same one back in place.
    window->close();
    EXPECT_FALSE(window->isVisible());
    show(PreferencesFocus::currentBackground);
    EXPECT_EQ(controller_.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Background Settings"));
    // Objects given to deleteLater() stay among the children until their delete event is handled.
    // Handling those events here makes the count below cover live views only.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChildren<PreferencesView*>().size(), 1);
}

// What one slider row must show. The step is the change in value for one slider position, and the
// default text includes the unit and the number of decimals.
struct ExpectedRow {
    const char* label;
    double minimum;
    double maximum;
    double step;
    const char* defaultText;
};

// One stored selection with what the view must make of it. The selection is the raw text in the
// store, so reading that text is tested along with the rows. An empty row list stands for a mode
// without settings.
struct ModeCase {
    PreferencesFocus focus;
    const char* stored;  // the selection in the store
    const char* caption;
    std::vector<ExpectedRow> rows;
};

std::vector<ModeCase> modeCases() {
    using F = PreferencesFocus;
    std::vector<ModeCase> cases{
        {F::currentBackground, "off", "Selected: Off", {}},
        {F::currentBackground, "gradient", "Selected: Gradient",
         {{"Brightness", 0, 1, 0.01, "0.18"}, {"Drift Speed", 0, 5, 0.1, "1.0 keys/s"}}},
        {F::currentBackground, "breathingGradient", "Selected: Breathing Gradient",
         {{"Speed", 0, 1, 0.025, "0.250 Hz"},
          {"Min Brightness", 0, 0.5, 0.005, "0.040"},
          {"Max Brightness", 0.01, 1, 0.01, "0.18"},
          {"Drift Speed", 0, 5, 0.1, "1.0 keys/s"}}},
        {F::currentBackground, "breathingColor", "Selected: Breathing Color",
         {{"Speed", 0, 1, 0.025, "0.250 Hz"},
          {"Min Brightness", 0, 0.5, 0.005, "0.040"},
          {"Max Brightness", 0.01, 1, 0.01, "0.18"},
          {"Red", 0, 1, 0.01, "0.10"},
          {"Green", 0, 1, 0.01, "0.65"},
          {"Blue", 0, 1, 0.01, "1.00"}}},
        {F::currentBackground, "solidColor", "Selected: Solid Color",
         {{"Brightness", 0, 1, 0.01, "1.00"},
          {"Red", 0, 1, 0.01, "0.10"},
          {"Green", 0, 1, 0.01, "0.65"},
          {"Blue", 0, 1, 0.01, "1.00"}}},
        {F::currentBackground, "audioSpectrum", "Selected: Audio Spectrum",
         {{"Gain", -20, 20, 1, "0 dB"}, {"Fall", 2, 40, 1, "12 rows/s"}}},
        {F::currentEffect, "None", "Selected: None", {}},
        {F::currentEffect, "Ripple", "Selected: Ripple",
         {{"Speed", 1, 60, 1, "20"},
          {"Width", 0.5, 8, 0.25, "2.50"},
          {"Duration", 0.1, 3, 0.05, "1.00 s"},
          {"Max Radius", 2, 25, 0.5, "8.0"},
          {"Color Drift", 0, 5, 0.1, "1.0"}}},
        {F::currentEffect, "Centipede", "Selected: Centipede",
         {{"Speed", 5, 80, 1, "30 cols/s"},
          {"Body Length", 2, 16, 1, "6"},
          {"Duration", 0.5, 8, 0.25, "3.00 s"},
          {"Color Drift", 0, 5, 0.1, "1.0"}}},
        {F::currentEffect, "AlphaStick", "Selected: AlphaStick",
         {{"Duration", 0.4, 4, 0.05, "1.40 s"}, {"Intensity", 0.4, 2, 0.05, "1.10"}, {"Color Drift", 0, 5, 0.1, "1.0"}}},
        {F::currentEffect, "AlphaSplat", "Selected: AlphaSplat",
         {{"Duration", 0.4, 4, 0.05, "1.40 s"},
          {"Intensity", 0.4, 2, 0.05, "1.10"},
          {"Scroll Speed", 2, 60, 1, "20 cols/s"},
          {"Color Drift", 0, 5, 0.1, "1.0"}}},
    };
    // Older and unknown stored names read through the parse rules: "Solid Color"
    // was the breathing colour mode, and an unknown effect is the ripple.
    auto rowsOf = [&](const char* stored) {
        return std::find_if(cases.begin(), cases.end(), [&](const ModeCase& c) { return std::string(c.stored) == stored; })->rows;
    };
    cases.push_back({F::currentBackground, "Solid Color", "Selected: Breathing Color", rowsOf("breathingColor")});
    cases.push_back({F::currentEffect, "alphasplat", "Selected: Ripple", rowsOf("Ripple")});
    return cases;
}

TEST_F(PreferencesWindowTest, EveryModeShowsItsCaptionAndRows) {
    for (const ModeCase& mode : modeCases()) {
        SCOPED_TRACE(mode.stored);
        const bool effect = mode.focus == PreferencesFocus::currentEffect;
        // The two sections keep their selections under separate keys, so choosing an effect leaves
        // the stored background alone and the other way round.
        store_.setString(effect ? "effectType" : "backgroundType", mode.stored);
        PreferencesView* view = show(mode.focus);
        EXPECT_EQ(view->selectedCaption(), QString::fromUtf8(mode.caption));

        const auto rows = view->rows();
        // Has to stop the test on a mismatch, since the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(rows.size(), mode.rows.size());
        auto* emptyText = view->findChild<QLabel*>(QStringLiteral("emptyText"));
        if (mode.rows.empty()) {
            ASSERT_NE(emptyText, nullptr);
            EXPECT_EQ(emptyText->text(), effect ? QStringLiteral("Effect is None. No settings available.")
                                                : QStringLiteral("Background is Off. No settings available."));
        } else {
            EXPECT_EQ(emptyText, nullptr);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const ExpectedRow& want = mode.rows[i];
            SliderRow* row = rows[i];
            SCOPED_TRACE(want.label);
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("label"))->text(), QString::fromUtf8(want.label));
            EXPECT_EQ(row->valueText(), QString::fromUtf8(want.defaultText));
            const QSlider* slider = row->slider();
            EXPECT_DOUBLE_EQ(row->valueAt(slider->minimum()), want.minimum);
            // The lower end is compared as a double directly, while the upper end and the step get
            // a tolerance, because multiples of steps such as 0.1 or 0.025 have no exact binary
            // form.
            EXPECT_NEAR(row->valueAt(slider->maximum()), want.maximum, 1e-9);
            EXPECT_NEAR(row->valueAt(slider->minimum() + 1) - row->valueAt(slider->minimum()), want.step, 1e-9);
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("label"))->width(), 120);
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("value"))->width(), 70);
        }
        // The defaults lie on a step: showing them wrote nothing.
        for (SliderRow* row : rows) {
            // Setting a slider to its starting position must not count as a change by the user.
            // Max Brightness, for example, starts at 0.18, which is 17 steps of 0.01 above its
            // minimum of 0.01, so the position holds the default without rounding it.
            EXPECT_FALSE(store_.contains(row->definition().key())) << row->definition().key();
        }
    }
}

TEST_F(PreferencesWindowTest, BodyLengthMovesInWholeStepsAndStoresAnInteger) {
    store_.setString("effectType", "Centipede");
    PreferencesView* view = show(PreferencesFocus::currentEffect);
    SliderRow* body = view->rows().at(1);
    ASSERT_EQ(body->definition().label, "Body Length");
    // The range from 2 to 16 in steps of 1 gives 14 steps.
    EXPECT_EQ(body->slider()->maximum() - body->slider()->minimum(), 14);

    // Position 3 is the minimum of 2 plus three steps of 1, so the stored length is 5.
    body->slider()->setValue(3);
    EXPECT_EQ(store_.getInteger("centipedeLength"), std::optional<int64_t>(5));
    // Looks at the type in the JSON snapshot, which would differ for a length stored as 5.0.
    EXPECT_EQ(store_.snapshot()["centipedeLength"].is_number_integer(), true);
    EXPECT_EQ(body->valueText(), QStringLiteral("5"));
}

TEST_F(PreferencesWindowTest, ValuesOutsideTheRangeShowAsStoredUntilTheSliderMoves) {
    // No effect is stored, so the default one is shown. Its row 0 is the speed, with a range of 1
    // to 60, and its row 3 the maximum radius.
    store_.setDouble("rippleSpeed", 100.0);
    store_.setDouble("maxRadius", std::nan(""));
    PreferencesView* view = show(PreferencesFocus::currentEffect);
    SliderRow* speed = view->rows().at(0);
    EXPECT_EQ(speed->valueText(), QStringLiteral("100"));
    EXPECT_EQ(speed->slider()->value(), speed->slider()->maximum());
    // Not a number has no place on the scale, so the slider rests at its left end.
    EXPECT_EQ(view->rows().at(3)->slider()->value(), 0);

    // The step starts from the slider's position and not from the stored number: the slider stands
    // at its end, 60, and one step down stores 59. Stepping from the stored 100 would have given
    // 99.
    speed->slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(store_.getDouble("rippleSpeed"), std::optional<double>(59.0));
}

TEST_F(PreferencesWindowTest, DraggingWritesTheSettingBeforeRelease) {
    store_.setString("backgroundType", "gradient");
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    QSlider* slider = view->rows().at(0)->slider();  // Brightness, 0.18

    // Describes the slider to its style, which is the only one to know where the handle is drawn.
    // QSlider's own function for filling this in is protected, so the fields are set by hand. The
    // handle's place follows from the range and the position, so both must be there before the
    // rectangle is asked for.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);

    // The press must hit the handle, or there is no drag to test. The assertion after it stops the
    // test if the slider was not taken hold of.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    ASSERT_TRUE(slider->isSliderDown());
    QTest::mouseMove(slider, handle.center() + QPoint(slider->width() / 3, 0));
    ASSERT_TRUE(slider->isSliderDown()) << "still dragging";
    const auto during = store_.getDouble("bgStaticGradientBrightness");
    ASSERT_TRUE(during.has_value()) << "nothing written during the drag";
    // The mouse went to the right, so the value must have grown from the default of 0.18.
    EXPECT_GT(*during, 0.18);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle.center() + QPoint(slider->width() / 3, 0));
    EXPECT_EQ(store_.getDouble("bgStaticGradientBrightness"), during) << "release changes nothing";
}

TEST_F(PreferencesWindowTest, ContentFollowsTheSettingsWhileShown) {
    store_.setString("backgroundType", "gradient");
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    settings_.setStaticGradientBrightness(0.5);
    // The rows are asked for again on each poll, so the condition does not rest on a row pointer
    // from before the change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->rows().at(0)->valueText() == QStringLiteral("0.50"); }, 5000));

    settings_.setBackgroundType(BackgroundType::solidColor);
    // The same view pointer is used after the selection has changed: a shown view changes its
    // caption and rows in place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->selectedCaption() == QStringLiteral("Selected: Solid Color"); }, 5000));
    EXPECT_EQ(view->rows().size(), 4u);
}

// A hand edit read from the file changes several values at once and is
// announced once: the General group follows it too, also when the mode changed.
TEST_F(PreferencesWindowTest, TheGeneralGroupFollowsAHandEditThatAlsoPicksAnotherMode) {
    store_.setString("backgroundType", "gradient");
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    store_.setString("backgroundType", "solidColor");
    store_.setDouble("brightness", 0.3);
    store_.setString("whenAway", "off");
    settings_.changes().notify();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->selectedCaption() == QStringLiteral("Selected: Solid Color"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->brightnessSlider()->valueText() == QStringLiteral("30 %"); }, 5000));
    EXPECT_EQ(view->whenAwayChoice()->currentText(), QStringLiteral("Turn off"));
}

TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseTheWindowAndCtrlQQuits) {
    store_.setString("backgroundType", "gradient");
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    QWidget* window = controller_.window();
    struct Keys {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Each round shows the window again, because the key of the round before has closed it.
    for (const Keys keys : {Keys{Qt::Key_Escape, Qt::NoModifier}, Keys{Qt::Key_W, Qt::ControlModifier}}) {
        show(PreferencesFocus::currentBackground);
        // Focus set on a child only takes effect in the active window, and the key below is sent
        // to whichever widget has the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        view = controller_.view();
        // From wherever the focus is: here a slider.
        view->rows().at(0)->slider()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), keys.key, keys.modifiers);
        EXPECT_FALSE(window->isVisible()) << QKeySequence(keys.key | keys.modifiers).toString().toStdString();
    }
    // Closing the window by either key must not ask the program to quit.
    EXPECT_EQ(quits_, 0);

    show(PreferencesFocus::currentBackground);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits_, 1);
}

// A fixed dark palette, so the contrast test does not depend on the desktop's theme. The dimmed
// colour comes to about 2.7 to 1 on the window colour by the WCAG formula, so a label that took
// its ink from the disabled group would fall below the 4.5 that the test asks for.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31), text(0xee, 0xee, 0xee), dimmed(0x6c, 0x6e, 0x72);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Must follow the calls above: setColor() without a group sets the colour for all groups
        // and would overwrite the disabled one.
        p.setColor(QPalette::Disabled, role, dimmed);
    }
    return p;
}

TEST_F(PreferencesWindowTest, EveryTextReadsAtLeastFourAndAHalfToOneInLightAndDarkPalettes) {
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that run afterwards.
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", QApplication::style()->standardPalette()},
                                                         {"dark", darkPalette()}};
    const std::pair<PreferencesFocus, const char*> modes[] = {{PreferencesFocus::currentBackground, "off"},
                                                              {PreferencesFocus::currentBackground, "breathingColor"},
                                                              {PreferencesFocus::currentEffect, "None"}};
    for (const auto& [paletteName, palette] : palettes) {
        // Set before the view is shown, so that the colours are read after the view has been shown
        // under this palette.
        QApplication::setPalette(palette);
        for (const auto& [focus, stored] : modes) {
            store_.setString(focus == PreferencesFocus::currentEffect ? "effectType" : "backgroundType", stored);
            PreferencesView* view = show(focus);
            // Colours are read from the active group throughout, so the result does not change
            // with whether the test's window has the focus.
            const QColor window = view->palette().color(QPalette::Active, QPalette::Window);
            auto* section = view->findChild<QGroupBox*>(QStringLiteral("section"));
            EXPECT_GE(contrastRatio(section->palette().color(QPalette::Active, QPalette::WindowText), window), 4.5);
            const auto labels = view->findChildren<QLabel*>();
            ASSERT_GE(labels.size(), 2);
            for (QLabel* label : labels) {
                // Asks for the label's own foreground role, since a label may draw with a role
                // other than WindowText.
                const QColor ink = label->palette().color(QPalette::Active, label->foregroundRole());
                EXPECT_GE(contrastRatio(ink, window), 4.5)
                    << paletteName << " " << stored << ": \"" << qPrintable(label->text()) << "\" "
                    << qPrintable(ink.name()) << " on " << qPrintable(window.name());
            }
            // Still quieter than the rows' texts.
            auto* caption = view->findChild<QLabel*>(QStringLiteral("selectedCaption"));
            EXPECT_NE(caption->palette().color(QPalette::WindowText), view->palette().color(QPalette::WindowText));
        }
    }
    QApplication::setPalette(original);
}

// A number too long for its label has to be shortened at the end. Cutting the front would lose the
// sign and the leading digits, and the rest would read as a different, plausible number.
TEST_F(PreferencesWindowTest, ValueTextsKeepTheirSignAndLeadingDigits) {
    struct Case {
        const char* effect;
        size_t row;
        double value;
        const char* shownStart;  // what the text must begin with
    };
    const Case cases[] = {
        {"Ripple", 2, -1e300, "-1"},           // "%.2f s": over 300 digits
        {"Ripple", 1, 1e300, "1"},             // "%.2f"
        {"Ripple", 0, -123456789012.0, "-1"},  // "%.0f"
        {"Centipede", 1, 9.2e18, "9"},         // the integer row
        {"Ripple", 2, 1.5, "1.50 s"},          // what fits stays as it is
    };
    for (const Case& c : cases) {
        store_.setString("effectType", c.effect);
        PreferencesView* view = show(PreferencesFocus::currentEffect);
        SliderRow* row = view->rows().at(c.row);
        const std::string key(row->definition().key());
        if (row->definition().isInteger()) {
            // The case for this row, 9.2e18, lies just under the largest 64-bit integer, about
            // 9.22e18, so the conversion is defined.
            store_.setInteger(key, static_cast<int64_t>(c.value));
        } else {
            store_.setDouble(key, c.value);
        }
        // Refreshed directly, so the text can be read at once without waiting for the store's
        // change to come through the event loop.
        row->refresh();
        const QString shown = row->valueText();
        auto* label = row->findChild<QLabel*>(QStringLiteral("value"));
        EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.shownStart))) << c.value << ": " << qPrintable(shown);
        // Measured in the label's own font against the space inside its margins, because the
        // number of characters that fit depends on the font.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << qPrintable(shown);
        // The whole text is one hover away when it had to be shortened.
        EXPECT_EQ(label->toolTip(), shown == row->fullValueText() ? QString() : row->fullValueText());
    }
}

TEST_F(PreferencesWindowTest, TabReachesEverySliderAndArrowsMoveByTheStep) {
    store_.setString("backgroundType", "breathingColor");
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    QWidget* window = controller_.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto rows = view->rows();
    ASSERT_EQ(rows.size(), 6u);

    // A set, so a slider visited twice counts once. The loop presses Tab one time more than there
    // are rows.
    std::set<QSlider*> reached;
    for (size_t i = 0; i <= rows.size(); ++i) {
        // Until something has the focus there is no widget to send the key to, so the window takes
        // it.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window, Qt::Key_Tab);
        if (auto* slider = qobject_cast<QSlider*>(QApplication::focusWidget())) {
            reached.insert(slider);
            for (SliderRow* row : rows) {
                // Checks both directions: the focused row shows its mark and the other rows show
                // none. If the focus is on a slider outside these rows, none of them may show it.
                EXPECT_EQ(row->showsFocus(), row->slider() == slider) << row->definition().label;
            }
        }
    }
    EXPECT_EQ(reached.size(), rows.size());

    // Min Brightness: 0.040 in steps of 0.005.
    SliderRow* minimum = rows.at(1);
    minimum->slider()->setFocus();
    const std::string key(minimum->definition().key());
    QTest::keyClick(minimum->slider(), Qt::Key_Right);
    // The comparison is exact, so the stored value must be the very double that 0.045 stands for,
    // with no rounding error left from the steps. The default 0.040 is position 8, and one step to
    // the right makes 9 x 0.005.
    EXPECT_EQ(store_.getDouble(key), std::optional<double>(0.045));
    QTest::keyClick(minimum->slider(), Qt::Key_Left);
    QTest::keyClick(minimum->slider(), Qt::Key_Left);
    // Two steps to the left from position 9 reach 7, and 7 x 0.005 is 0.035.
    EXPECT_EQ(store_.getDouble(key), std::optional<double>(0.035));
    EXPECT_EQ(minimum->valueText(), QStringLiteral("0.035"));
}

TEST_F(PreferencesWindowTest, BothSectionsShowTheGeneralGroupBoundToBrightnessAndTheAwayChoice) {
    for (const PreferencesFocus focus : {PreferencesFocus::currentBackground, PreferencesFocus::currentEffect}) {
        PreferencesView* view = show(focus);
        auto* general = view->findChild<QGroupBox*>(QStringLiteral("general"));
        ASSERT_NE(general, nullptr);
        EXPECT_EQ(general->title(), QStringLiteral("General"));
        // Under the section's sliders.
        view->layout()->activate();
        // The layout is activated first, because geometry() may otherwise still hold values from
        // before the rows were placed. Vertical coordinates grow downwards, so the lower box has
        // the greater top.
        EXPECT_GT(general->geometry().top(), view->findChild<QGroupBox*>(QStringLiteral("section"))->geometry().bottom());

        SliderRow* brightness = view->brightnessSlider();
        ASSERT_NE(brightness, nullptr);
        EXPECT_EQ(brightness->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Brightness"));
        EXPECT_EQ(brightness->valueText(), QStringLiteral("100 %"));
        // positionOf() turns a value into a slider position. The setting must then come back as
        // exactly 0.4, so the way through the position may not add a rounding error.
        brightness->slider()->setValue(brightness->positionOf(0.4));
        EXPECT_EQ(settings_.brightness(), 0.4);
        EXPECT_EQ(brightness->valueText(), QStringLiteral("40 %"));
        // Back to full brightness, so that the second section also starts from "100 %".
        settings_.setBrightness(1.0);

        QComboBox* choice = view->whenAwayChoice();
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(choice->count(), 3);
        EXPECT_EQ(choice->itemText(0), QStringLiteral("Keep lighting"));
        EXPECT_EQ(choice->itemText(1), QStringLiteral("Dim"));
        EXPECT_EQ(choice->itemText(2), QStringLiteral("Turn off"));
        EXPECT_EQ(choice->currentText(), QStringLiteral("Keep lighting"));
        // Emits the signal that Qt sends when the user picks an entry, since changing the index
        // from code does not send it. The argument is the entry's index, here "Turn off".
        choice->activated(2);
        EXPECT_EQ(store_.getString("whenAway"), std::optional<std::string>("off"));
        // A change made elsewhere (the bus) shows.
        settings_.setWhenAway(WhenAway::dim);
        ASSERT_TRUE(QTest::qWaitFor([&] { return choice->currentText() == QStringLiteral("Dim"); }));
        // Restores the first entry, which the next round expects to find selected.
        settings_.setWhenAway(WhenAway::keep);
    }
}

// The away choice is the table's row: its label, its tooltip, its choices as
// stored; a stored name that is none of them shows what every reader reads.
TEST_F(PreferencesWindowTest, TheAwayChoiceComesFromItsRowOfTheTable) {
    PreferencesView* view = show(PreferencesFocus::currentBackground);
    auto* row = view->findChild<QWidget*>(QStringLiteral("row:whenAway"));
    ASSERT_NE(row, nullptr);
    QComboBox* choice = view->whenAwayChoice();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->parentWidget(), row);
    auto* label = row->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("When away"));
    EXPECT_EQ(label->buddy(), choice);
    EXPECT_EQ(choice->toolTip(), QStringLiteral("What the keyboard shows while the screen is locked, the session "
                                                "idle or the screensaver on"));
    QStringList stored;
    for (int i = 0; i < choice->count(); ++i) {
        stored << choice->itemData(i).toString();
    }
    EXPECT_EQ(stored, (QStringList{QStringLiteral("keep"), QStringLiteral("dim"), QStringLiteral("off")}));

    store_.setString("whenAway", "dim");
    settings_.changes().notify();
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice->currentText() == QStringLiteral("Dim"); }, 5000));
    store_.setString("whenAway", "sometimes");
    settings_.changes().notify();
    EXPECT_TRUE(QTest::qWaitFor([&] { return choice->currentText() == QStringLiteral("Keep lighting"); }, 5000));
}

// Joins the window to a running engine and an emulated keyboard. The rig is declared first because
// the controller takes its engine, and so the controller is also destroyed before the rig. The
// first argument, the quit callback, is left empty.
class PreferencesPreviewTest : public ::testing::Test {
protected:
    apptest::EngineRig rig_;
    PreferencesWindowController controller_{{}, rig_.engine};
};

// Every mode's content is shown whole: 420 wide, as tall as its rows, the
// General group and the preview need (at least 420), the window exactly around
// it (no blank strip), the preview at its full height and its note not cut.
TEST_F(PreferencesPreviewTest, EveryModeIsShownWholeAt420Wide) {
    const auto check = [this](const std::string& mode) {
        SCOPED_TRACE(mode);
        QApplication::processEvents();
        PreferencesView* view = controller_.view();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->width(), PreferencesView::kSize);
        EXPECT_GE(view->height(), PreferencesView::kSize);
        EXPECT_GE(view->height(), view->layout()->sizeHint().height()) << "the rows are not squeezed";
        EXPECT_EQ(controller_.window()->size(), view->size()) << "no blank strip beside or below the content";
        auto* preview = view->findChild<KeyboardPreview*>(QStringLiteral("keyboardPreview"));
        ASSERT_NE(preview, nullptr);
        EXPECT_GE(preview->height(), preview->sizeHint().height()) << "the picture is not squeezed";
        EXPECT_LE(preview->fontMetrics().horizontalAdvance(QStringLiteral("Preview: waiting for the keyboard")),
                  preview->width() - 16)
            << "the note fits beside the board's edge";
    };
    apptest::showEveryMode(controller_, rig_.settings, check);
}

TEST_F(PreferencesPreviewTest, ThePreviewShowsTheFrameTheKeyboardGot) {
    rig_.settings.setBackgroundType(BackgroundType::solidColor);
    rig_.settings.setEffectType(EffectType::none);
    controller_.show(rig_.settings, PreferencesFocus::currentBackground);
    auto* preview = controller_.window()->findChild<KeyboardPreview*>(QStringLiteral("keyboardPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(controller_.view()->size(), QSize(420, 420)) << "the window keeps its size";
    // Nothing has started the engine yet, so there is no frame to show, and the note tells the
    // user why.
    EXPECT_FALSE(preview->shownFrame().has_value());
    EXPECT_EQ(preview->note(), QStringLiteral("Preview: the lighting is stopped"));

    rig_.engine->start();
    // Time stands still in the rig: the engine sends one frame and waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->shownFrame().has_value(); }, 10000));
    // The preview and the keyboard get the frame by separate ways, so one may have it before the
    // other. Both must be waited for before their colours are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig_.keyboard->snapshot().mode == emulator::KeyboardMode::customFrame; },
                                10000));
    // A copy, so the comparison does not depend on what the preview does with its own frame
    // meanwhile.
    const Frame frame = *preview->shownFrame();
    const auto leds = rig_.keyboard->snapshot().leds;
    for (int r = 0; r < kMatrixRows; ++r) {
        for (int c = 0; c < kMatrixColumns; ++c) {
            if (!cellHasKey(r, c)) {
                continue;  // the keyboard shows nothing where it has no key
            }
            // The offset points at the first of three neighbouring bytes, the red, green and blue
            // of this cell.
            const size_t at = cellOffset(r, c);
            const auto& led = leds[static_cast<size_t>(r)][static_cast<size_t>(c)];
            // Asserted, so the first wrong key ends the test and names its row and column, and a
            // frame that is wrong as a whole does not report each key.
            ASSERT_EQ((std::array<uint8_t, 3>{frame[at], frame[at + 1], frame[at + 2]}),
                      (std::array<uint8_t, 3>{led.r, led.g, led.b}))
                << r << "," << c;
        }
    }
    EXPECT_TRUE(preview->note().isEmpty());

    rig_.engine->stop();
    // Stopping must clear the preview and not leave the last frame standing, which would look like
    // lighting that still runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->shownFrame().has_value(); }, 10000));
}

} // namespace
} // namespace lumenkey

namespace lumenkey {
namespace {

// The "Profiles" group: rules added from an application id and a saved
// profile, listed, and removed.
TEST(PreferencesProfilesTest, RulesAreAddedListedAndRemoved) {
    apptest::qtApp();
    testing::TempDir folder;
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    QtMainQueue queue;
    CapturingLogger logger;
    ProfileService profiles(settings, ProfileFolder(folder.path() / "profiles"), queue, logger);
    ASSERT_FALSE(profiles.save("Browsing"));
    ASSERT_FALSE(profiles.save("Work"));
    PreferencesWindowController controller({}, {}, &profiles);
    controller.show(settings, PreferencesFocus::currentBackground);
    auto* group = controller.view()->findChild<ProfileRulesGroup*>(QStringLiteral("profiles"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->rules()->count(), 0);
    EXPECT_FALSE(group->addButton()->isEnabled()) << "no application named yet";
    EXPECT_EQ(group->profile()->count(), 2);

    QTest::keyClicks(group->application(), QStringLiteral("firefox"));
    group->profile()->setCurrentText(QStringLiteral("Work"));
    ASSERT_TRUE(group->addButton()->isEnabled());
    QTest::mouseClick(group->addButton(), Qt::LeftButton);
    ASSERT_EQ(group->rules()->count(), 1);
    EXPECT_EQ(group->rules()->item(0)->text(), QStringLiteral("firefox \u2192 Work"));
    ASSERT_EQ(profileRulesOf(settings).size(), 1u);
    EXPECT_EQ(profileRulesOf(settings)[0], (ProfileRule{"firefox", "Work"}));
    EXPECT_TRUE(group->application()->text().isEmpty());

    group->rules()->setCurrentRow(0);
    ASSERT_TRUE(group->removeButton()->isEnabled());
    QTest::mouseClick(group->removeButton(), Qt::LeftButton);
    EXPECT_EQ(group->rules()->count(), 0);
    EXPECT_TRUE(profileRulesOf(settings).empty());
}

} // namespace
} // namespace lumenkey
