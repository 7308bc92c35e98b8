/*
 * Checks the on-screen keyboard as a table of caps and legends, as coloured terminal text and as a
 * Qt view, plus the application icon. The cap, colour and terminal tests call plain functions. Two
 * of the view tests drive the whole path: row packets go through the shared device and the bridge
 * into an emulated keyboard, and a view holding that keyboard paints what arrived. Those two
 * install the emulator backend before opening the device, and finish by closing the device and
 * then taking the backend away, because both outlive a single test.
 */
#include "AppTestSupport.h"

#include "app/gui/AppIcon.h"
#include "app/gui/KeyboardPainter.h"
#include "app/shell/KeyboardPicture.h"
#include "app/shell/TerminalKeyboardView.h"
#include "app/gui/VirtualKeyboardView.h"
#include "lowlevel/KeyPositionMap.h"

#include <QImage>
#include <QKeySequence>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace lumenkey {
namespace {

// One row packet: row, first column 0, last column 21, then 22 RGB cells.
std::array<uint8_t, 69> rowPacket(uint8_t row, emulator::Rgb colour) {
    std::array<uint8_t, 69> packet{};
    packet[0] = row;
    packet[1] = 0;
    packet[2] = 21;
    // Cell c starts at byte 3 + 3c, so the last one, c = 21, fills bytes 66 to 68 and ends the
    // 69-byte packet exactly.
    for (size_t c = 0; c < 22; ++c) {
        packet[3 + c * 3] = colour.r;
        packet[4 + c * 3] = colour.g;
        packet[5 + c * 3] = colour.b;
    }
    return packet;
}

// The emulated keyboard, opened by the program's device and put in custom-frame
// mode, each row lit in `colourOf(row)`.
template <typename ColourOf>
void openShowing(std::shared_ptr<emulator::KeyboardEmulator>& keyboard, ColourOf colourOf) {
    // The keyboard is handed out through a reference because the ASSERT macros need a function
    // that returns void. A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    keyboard = std::make_shared<emulator::KeyboardEmulator>();
    // The backend has to be in place before the device opens, or the open would not reach the
    // emulator.
    bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(keyboard));
    RazerDevice& device = RazerDevice::shared();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setCustomMode());
    for (uint8_t row = 0; row < 6; ++row) {
        ASSERT_TRUE(device.setCustomFrame(rowPacket(row, colourOf(row))));
    }
}

TEST(KeyboardPicture, OneCapPerMappedKeyCoveringNoCellTwice) {
    const auto& caps = keyCaps();
    EXPECT_EQ(caps.size(), static_cast<size_t>(kKeyPositionCount));
    std::set<std::pair<int, int>> covered;
    for (const KeyCap& cap : caps) {
        for (int r = cap.firstRow; r < cap.firstRow + cap.rowSpan; ++r) {
            for (int c = cap.firstColumn; c < cap.firstColumn + cap.columnSpan; ++c) {
                // The set refuses a cell that is already there, so second turns false as soon as
                // two caps claim the same cell.
                EXPECT_TRUE(covered.insert({r, c}).second) << r << "," << c;
                EXPECT_LT(r, emulator::kRows);
                EXPECT_LT(c, emulator::kColumns);
            }
        }
    }
    // Column 0 holds no key; the space bar stretches over the empty cells beside it.
    for (int r = 0; r < emulator::kRows; ++r) {
        EXPECT_FALSE(cellHasKey(r, 0));
    }
    // Columns 4 and 10 are the two ends of the space bar, whose LED sits in the middle at column
    // 7: seven cells in all.
    EXPECT_TRUE(cellHasKey(5, 4));
    EXPECT_TRUE(cellHasKey(5, 10));
    EXPECT_FALSE(cellHasKey(0, 2));
}

TEST(KeyboardPicture, LedLevelsBecomeScreenLevels) {
    // The ends of the scale stay fixed while a dim level is lifted, here from 46 to 117.
    EXPECT_EQ(ledToScreen({0, 255, 46}), (emulator::Rgb{0, 255, 117}));
    uint8_t previous = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Going up one level must not make the screen darker, and no level may come out below its own
    // value.
    for (int level = 1; level < 256; ++level) {
        const uint8_t screen = ledToScreen({static_cast<uint8_t>(level), 0, 0}).r;
        EXPECT_GE(screen, previous) << level;
        EXPECT_GE(screen, level);
        previous = screen;
    }
}

TEST(TerminalKeyboardView, DrawsKeysInTheirColoursAndGapsBlank) {
    emulator::LedMatrix leds{};
    leds[3][2] = {255, 0, 0};   // A
    leds[5][7] = {0, 0, 255};   // Space
    const std::string text = TerminalKeyboardView::render(leds);
    // One line break per matrix row, the last row included.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    // The escape sequence sets a 24-bit foreground colour, and the two full blocks after it form
    // one cell.
    EXPECT_NE(text.find("\x1b[38;2;255;0;0m\u2588\u2588"), std::string::npos);
    // The space bar is drawn in its LED's colour over all seven cells.
    size_t spaceCells = 0;
    // The search resumes one character past each hit and so counts every escape sequence. Seven
    // hits mean that the colour is written again for each cell of the bar, not once for the whole
    // run.
    for (size_t at = text.find("\x1b[38;2;0;0;255m"); at != std::string::npos;
         at = text.find("\x1b[38;2;0;0;255m", at + 1)) {
        ++spaceCells;
    }
    EXPECT_EQ(spaceCells, 7u);
    // Row 0 starts with Escape, not with the empty column 0; unlit, it is an
    // outline, and so is every other dark key.
    EXPECT_EQ(text.rfind(TerminalKeyboardView::kUnlitKey, 0), 0u);
    size_t outlines = 0;
    for (size_t at = text.find(TerminalKeyboardView::kUnlitKey); at != std::string::npos;
         at = text.find(TerminalKeyboardView::kUnlitKey, at + 1)) {
        ++outlines;
    }
    // This counts cells, not caps, so the space bar adds seven, just as it does in the drawn text.
    size_t keyCells = 0;
    for (int r = 0; r < emulator::kRows; ++r) {
        for (int c = 0; c < emulator::kColumns; ++c) {
            keyCells += cellHasKey(r, c) ? 1 : 0;
        }
    }
    EXPECT_EQ(outlines, keyCells - 1 - 7);  // all but A's cell and Space's seven
    EXPECT_EQ(text.find("\x1b[38;2;0;0;0m"), std::string::npos) << "no key drawn black";
}

TEST(KeyboardPicture, EveryKeyButSpaceCarriesItsLegend) {
    std::string letters;
    for (const auto& cap : keyCaps()) {
        const bool space = cap.row == 5 && cap.column == 7;
        // The legend is empty exactly when the cap is the space bar, so a missing legend elsewhere
        // fails too.
        EXPECT_EQ(cap.legend.empty(), space) << cap.row << "," << cap.column;
        // Longer legends such as Esc, and single digits or signs, are left out, so only the letter
        // keys are gathered.
        if (cap.legend.size() == 1 && cap.legend[0] >= 'A' && cap.legend[0] <= 'Z') {
            letters += cap.legend;
        }
    }
    // Once sorted, the string matches only if each letter occurs exactly once; a missing or
    // doubled letter changes it.
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(keyLegend(53), "Esc");
    EXPECT_EQ(keyLegend(12), "Q");
    EXPECT_EQ(firstKeyColumn(), 1);
    EXPECT_EQ(lastKeyColumn(), 21);
}

TEST(AppIcon, TheArtworkIsCompiledInAndDrawsSomething) {
    // Rendering an icon to a pixmap needs a running Qt GUI application, so this comes first.
    apptest::qtApp();
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(22, 22).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    // At the full 22 by 22 size there are 484 pixels, and more than 161 of them must be over half
    // opaque.
    EXPECT_GT(opaque, 22 * 22 / 3);
    EXPECT_LT(opaque, 22 * 22);  // rounded corners stay transparent
}

TEST(VirtualKeyboardView, ShowsTheFrameTheProgramUploaded) {
    apptest::qtApp();
    std::shared_ptr<emulator::KeyboardEmulator> keyboard;
    ASSERT_NO_FATAL_FAILURE(openShowing(keyboard, [](uint8_t row) {
        return row == 3 ? emulator::Rgb{250, 20, 10} : emulator::Rgb{0, 0, 0};
    }));
    RazerDevice& device = RazerDevice::shared();

    VirtualKeyboardView view(keyboard);
    view.resize(view.sizeHint());
    view.show();
    // Waiting runs the event loop, which lets the view notice the uploaded frames before it is
    // grabbed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.statusText().contains(QStringLiteral("custom frames")); }, 5000));
    const QImage image = view.grab().toImage();

    // The caps fill the width between equal margins: no empty column 0.
    const QRectF board = keyboardRect(QRectF(16, 16, view.width() - 32.0, view.height() - 32.0 - 28));
    EXPECT_NEAR(board.left(), view.width() - board.right(), 1.0);
    const double cell = board.height() / 6;
    // Columns count from the first one with a key, since column 0 is not drawn. A, at row 3 and
    // column 2, is centred 1.5 cells from the left edge and 3.5 from the top.
    auto centreOf = [&](int row, int column) {
        return QPoint(static_cast<int>(board.left() + (column - firstKeyColumn() + 0.5) * cell),
                      static_cast<int>(board.top() + (row + 0.5) * cell));
    };
    const QColor lit = image.pixelColor(centreOf(3, 2));  // A
    // The bounds are loose on purpose: low levels such as the uploaded 20 and 10 may be raised for
    // the screen, but must stay far below the red.
    EXPECT_GT(lit.red(), 245);
    EXPECT_LT(lit.green(), 100);
    EXPECT_LT(lit.blue(), 100);
    const QColor dark = image.pixelColor(centreOf(2, 2));  // Q
    EXPECT_LT(dark.red(), 60);
    // Three pixels left of the board, at the height of row 3, only the background may show.
    EXPECT_EQ(image.pixelColor(static_cast<int>(board.left()) - 3, centreOf(3, 1).y()), QColor(14, 15, 19));

    // The dark Q carries a light legend in its top left quarter.
    const QPoint q = centreOf(2, 2);
    // The loops run from half a cell above and left of the centre up to the centre, and count the
    // bright pixels there.
    int ink = 0;
    for (int y = q.y() - static_cast<int>(cell / 2); y < q.y(); ++y) {
        for (int x = q.x() - static_cast<int>(cell / 2); x < q.x(); ++x) {
            ink += image.pixelColor(x, y).lightness() > 160 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 5);

    // The device is closed while its backend is still installed.
    device.close();
    bridge_use_backend(nullptr);
}

TEST(VirtualKeyboardView, EscapeAndCtrlWCloseItAndCtrlQQuits) {
    apptest::qtApp();
    auto keyboard = std::make_shared<emulator::KeyboardEmulator>();
    int quits = 0;
    int closes = 0;
    // Both counters are declared before the view, so they outlive the callbacks that hold
    // references to them.
    VirtualKeyboardView view(keyboard, [&] { ++quits; });
    QObject::connect(&view, &VirtualKeyboardView::closed, [&] { ++closes; });
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : closers) {
        // The key press of the round before hid the window, so it is shown and activated again.
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, key, modifiers);
        EXPECT_FALSE(view.isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
    }
    EXPECT_EQ(closes, 2);
    // Closing the window must not run the quit callback.
    EXPECT_EQ(quits, 0);

    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

// Collects the areas the view is asked to paint.
class PaintRecorder final : public QObject {
public:
    // Regions add up here until a test resets them.
    QRegion painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // The event is passed on, not swallowed, so the view still paints while it is being
        // watched.
        return QObject::eventFilter(watched, event);
    }
};

TEST(VirtualKeyboardView, RepaintsOnlyTheCapsWhoseColourChanged) {
    apptest::qtApp();
    std::shared_ptr<emulator::KeyboardEmulator> keyboard;
    ASSERT_NO_FATAL_FAILURE(openShowing(keyboard, [](uint8_t) { return emulator::Rgb{0, 0, 0}; }));
    RazerDevice& device = RazerDevice::shared();
    VirtualKeyboardView view(keyboard);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.statusText().contains(QStringLiteral("custom frames")); }, 5000));
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    // Whatever was still due from showing the window is painted first.
    view.repaint();
    // From here on, only paints caused by the next upload are recorded.
    recorder.painted = QRegion();

    // A (row 3, column 2) turns red, and only A.
    auto packet = rowPacket(3, {0, 0, 0});
    // Byte 9 is the red value of column 2, after 3 header bytes and two cells of 3 bytes.
    packet[3 + 2 * 3] = 250;
    // The whole row is sent again although one cell differs, so the view has to compare colours to
    // find the changed cap.
    ASSERT_TRUE(device.setCustomFrame(packet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.painted.isEmpty(); }, 5000));
    const QRect a = view.capRect(3, 2);
    EXPECT_FALSE(a.isEmpty());
    EXPECT_TRUE(QRegion(a).contains(recorder.painted.boundingRect())) << "painted "
        << recorder.painted.boundingRect().x() << "," << recorder.painted.boundingRect().y() << " "
        << recorder.painted.boundingRect().width() << "x" << recorder.painted.boundingRect().height();
    // Grabbing paints the whole view and would add to the recorded region, so it comes after that
    // region has been read.
    const QImage image = view.grab().toImage();
    EXPECT_GT(image.pixelColor(a.center()).red(), 200);

    view.removeEventFilter(&recorder);
    device.close();
    bridge_use_backend(nullptr);
}

} // namespace
} // namespace lumenkey
