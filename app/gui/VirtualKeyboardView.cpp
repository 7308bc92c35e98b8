#include "app/gui/VirtualKeyboardView.h"

#include "app/gui/KeyboardPainter.h"
#include "app/shell/KeyboardPicture.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>

namespace lumenkey {

namespace {

constexpr int kCell = 38;
constexpr int kMargin = 16;
constexpr int kStatusHeight = 28;

} // namespace

VirtualKeyboardView::VirtualKeyboardView(std::shared_ptr<emulator::KeyboardSnapshotSource> keyboard,
                                         std::function<void()> quit, QWidget* parent)
    : QWidget(parent), keyboard_(std::move(keyboard)), quit_(std::move(quit)) {
    setObjectName("virtualKeyboard");
    setWindowTitle(QStringLiteral("Lumenkey \u2014 Virtual Keyboard"));
    // Every pixel is painted here: Qt need not clear the window first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const int columns = lastKeyColumn() - firstKeyColumn() + 1;
    setMinimumSize(columns * 14 + 2 * kMargin, 6 * 14 + 2 * kMargin + kStatusHeight);

    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(keys, this);
        close->setObjectName(QStringLiteral("closeShortcut"));
        connect(close, &QShortcut::activated, this, &QWidget::close);
    }
    auto* quitKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quitKeys->setObjectName(QStringLiteral("quitShortcut"));
    connect(quitKeys, &QShortcut::activated, this, [this] {
        if (quit_) {
            quit_();
        }
    });

    clock_.start();
    snapshot_ = keyboard_->snapshot();
    seenChanges_ = keyboard_->changeCount();
    shown_ = visibleColours(snapshot_, 0.0);
    shownStatus_ = statusText();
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

QRectF VirtualKeyboardView::keysArea() const {
    return QRectF(kMargin, kMargin, width() - 2.0 * kMargin, height() - 2.0 * kMargin - kStatusHeight);
}

// Placed from the board's rectangle rather than the window's bottom edge, so the text stays with
// the keys: a 6 pixel gap, then 22 pixels of height.
QRect VirtualKeyboardView::statusRect() const {
    const QRectF board = keyboardRect(keysArea());
    return QRectF(board.left(), board.bottom() + 6, board.width(), kStatusHeight - 6).toAlignedRect();
}

QRect VirtualKeyboardView::capRect(int row, int column) const {
    for (const KeyCap& cap : keyCaps()) {
        if (cap.row == row && cap.column == column) {
            // A pixel more on each side for the antialiased outline.
            return capBox(keysArea(), cap).toAlignedRect().adjusted(-1, -1, 1, 1);
        }
    }
    // No cap sits at this LED; an empty rectangle adds nothing to a dirty region.
    return {};
}

void VirtualKeyboardView::poll() {
    // Read before the snapshot: a change landing between the two is already in the snapshot, and
    // the next poll merely compares once more. In the other order it could be missed.
    const uint64_t changes = keyboard_->changeCount();
    // The firmware's own spectrum cycle moves without any change in the emulator.
    const bool animatedByFirmware = snapshot_.plugged && snapshot_.mode == emulator::KeyboardMode::spectrum;
    if (changes == seenChanges_ && !animatedByFirmware) {
        return;
    }
    seenChanges_ = changes;
    snapshot_ = keyboard_->snapshot();
    const emulator::LedMatrix colours = visibleColours(snapshot_, clock_.elapsed() / 1000.0);
    QRegion dirty;
    for (const KeyCap& cap : keyCaps()) {
        const auto row = static_cast<size_t>(cap.row);
        const auto column = static_cast<size_t>(cap.column);
        // Walking the caps, not the matrix, means an LED without a cap never causes a repaint.
        if (colours[row][column] != shown_[row][column]) {
            dirty += capRect(cap.row, cap.column);
        }
    }
    const QString status = statusText();
    if (status != shownStatus_) {
        dirty += statusRect();
        shownStatus_ = status;
    }
    // Stored before update(), which only queues the paint; paintEvent() reads shown_ later.
    shown_ = colours;
    if (!dirty.isEmpty()) {
        update(dirty);
    }
}

void VirtualKeyboardView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the caps that changed, not all those in the rectangle around them.
    const QRegion& region = event->region();
    for (const QRect& r : region) {
        painter.fillRect(r, QColor(14, 15, 19));
    }
    painter_.paint(painter, keysArea(), shown_, true, region);
    if (event->rect().intersects(statusRect())) {
        painter.setPen(QColor(170, 176, 190));
        painter.drawText(statusRect(), Qt::AlignLeft | Qt::AlignVCenter, shownStatus_);
    }
}

void VirtualKeyboardView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

} // namespace lumenkey
