/*
 * Paints the emulated keyboard's LEDs as key caps with a status line below them. A timer polls the
 * emulator about 30 times a second and compares its change counter with the last one seen; a
 * difference fetches a new snapshot. Painting and the status text both read that stored snapshot,
 * so they describe the same moment.
 */
#include "app/ui/VirtualKeyboardView.h"

#include "app/ui/KeyboardPicture.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lumenkey {

namespace {

constexpr int kCell = 38;
constexpr int kMargin = 16;
constexpr int kStatusHeight = 28;
constexpr int kPollMilliseconds = 33;

QColor capColour(const emulator::Rgb& ledLevel) {
    // A dark cap lit by its LED: black LEDs still show the key's shape.
    const emulator::Rgb led = ledToScreen(ledLevel);
    const QColor base(32, 35, 43);
    // The brighter of cap and LED wins in each channel: an LED shown as (0, 200, 0) gives (32,
    // 200, 43).
    return QColor(std::max<int>(base.red(), led.r), std::max<int>(base.green(), led.g),
                  std::max<int>(base.blue(), led.b));
}

} // namespace

VirtualKeyboardView::VirtualKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, QWidget* parent)
    : QWidget(parent), keyboard_(std::move(keyboard)) {
    setObjectName("virtualKeyboard");
    setWindowTitle(QStringLiteral("Lumenkey \u2014 Virtual Keyboard"));
    // Leaves 14 pixels per cell: 340 wide and 144 high, with margins and status line included.
    setMinimumSize(22 * 14 + 2 * kMargin, 6 * 14 + 2 * kMargin + kStatusHeight);
    clock_.start();
    snapshot_ = keyboard_->snapshot();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &VirtualKeyboardView::poll);
    timer_.start(kPollMilliseconds);
}

QSize VirtualKeyboardView::sizeHint() const {
    return {emulator::kColumns * kCell + 2 * kMargin, emulator::kRows * kCell + 2 * kMargin + kStatusHeight};
}

QString VirtualKeyboardView::statusText() const {
    if (!snapshot_.plugged) {
        return QStringLiteral("Unplugged");
    }
    switch (snapshot_.mode) {
    case emulator::KeyboardMode::customFrame: return QStringLiteral("Driven by Lumenkey (custom frames)");
    case emulator::KeyboardMode::staticColour: return QStringLiteral("Static colour");
    case emulator::KeyboardMode::spectrum: break;
    }
    return QStringLiteral("Built-in spectrum cycle (not driven)");
}

void VirtualKeyboardView::poll() {
    // The counter is read before the snapshot. A change that slips in between is then already in
    // the snapshot and only causes one more repaint at the next poll; in the other order it could
    // be missed.
    const uint64_t changes = keyboard_->changeCount();
    const bool animatedByFirmware = snapshot_.plugged && snapshot_.mode == emulator::KeyboardMode::spectrum;
    if (changes != seenChanges_) {
        seenChanges_ = changes;
        snapshot_ = keyboard_->snapshot();
        update();
    } else if (animatedByFirmware) {
        // The emulator reported nothing new, but the spectrum colours depend on the running clock,
        // so they need a repaint anyway.
        update();
    }
}

void VirtualKeyboardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(14, 15, 19));

    // The tighter of width and height sets the size, which keeps cells square. At 868 x 288 with
    // 22 x 6 cells, both give 38.
    const double cell = std::max(8.0, std::min((width() - 2.0 * kMargin) / emulator::kColumns,
                                               (height() - 2.0 * kMargin - kStatusHeight) / emulator::kRows));
    const double left = (width() - cell * emulator::kColumns) / 2.0;
    const double top = kMargin;
    const double gap = std::max(1.5, cell * 0.08);

    const auto colours = visibleColours(snapshot_, clock_.elapsed() / 1000.0);
    for (const auto& cap : keyCaps()) {
        // Half the gap goes on each side: with a cell of 38 the gap is 3.04 and a one-cell cap is
        // 34.96 wide.
        const QRectF box(left + cap.firstColumn * cell + gap / 2, top + cap.firstRow * cell + gap / 2,
                         cap.columnSpan * cell - gap, cap.rowSpan * cell - gap);
        // The LED's matrix position is separate from the cap's place on screen, so a cap spanning
        // several cells takes its colour from one LED.
        const auto& led = colours[static_cast<size_t>(cap.row)][static_cast<size_t>(cap.column)];
        const QColor fill = capColour(led);
        QPainterPath path;
        path.addRoundedRect(box, cell * 0.14, cell * 0.14);
        painter.fillPath(path, fill);
        painter.setPen(QPen(fill.lighter(135), 1.0));
        painter.drawPath(path);
    }

    painter.setPen(QColor(170, 176, 190));
    const QRectF status(kMargin, top + cell * emulator::kRows + 6, width() - 2.0 * kMargin, kStatusHeight - 6);
    painter.drawText(status, Qt::AlignLeft | Qt::AlignVCenter, statusText());
}

void VirtualKeyboardView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

} // namespace lumenkey
