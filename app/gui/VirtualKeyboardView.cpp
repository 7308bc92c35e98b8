#include "app/gui/VirtualKeyboardView.h"

#include "app/gui/KeyboardPainter.h"
#include "app/shell/KeyboardPicture.h"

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

} // namespace

VirtualKeyboardView::VirtualKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, QWidget* parent)
    : QWidget(parent), keyboard_(std::move(keyboard)) {
    setObjectName("virtualKeyboard");
    setWindowTitle(QStringLiteral("Lumenkey \u2014 Virtual Keyboard"));
    const int columns = lastKeyColumn() - firstKeyColumn() + 1;
    setMinimumSize(columns * 14 + 2 * kMargin, 6 * 14 + 2 * kMargin + kStatusHeight);
    clock_.start();
    snapshot_ = keyboard_->snapshot();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &VirtualKeyboardView::poll);
    timer_.start(kPollMilliseconds);
}

QSize VirtualKeyboardView::sizeHint() const {
    const int columns = lastKeyColumn() - firstKeyColumn() + 1;
    return {columns * kCell + 2 * kMargin, emulator::kRows * kCell + 2 * kMargin + kStatusHeight};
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
    const uint64_t changes = keyboard_->changeCount();
    const bool animatedByFirmware = snapshot_.plugged && snapshot_.mode == emulator::KeyboardMode::spectrum;
    if (changes != seenChanges_) {
        seenChanges_ = changes;
        snapshot_ = keyboard_->snapshot();
        update();
    } else if (animatedByFirmware) {
        update();
    }
}

void VirtualKeyboardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(14, 15, 19));

    const QRectF area(kMargin, kMargin, width() - 2.0 * kMargin, height() - 2.0 * kMargin - kStatusHeight);
    paintKeyboard(painter, area, visibleColours(snapshot_, clock_.elapsed() / 1000.0), true);
    const QRectF board = keyboardRect(area);

    painter.setPen(QColor(170, 176, 190));
    const QRectF status(board.left(), board.bottom() + 6, board.width(), kStatusHeight - 6);
    painter.drawText(status, Qt::AlignLeft | Qt::AlignVCenter, statusText());
}

void VirtualKeyboardView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

} // namespace lumenkey
