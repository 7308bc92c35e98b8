#include "app/gui/KeyboardPreview.h"

#include "app/gui/KeyboardPainter.h"
#include "app/gui/PollWhileShown.h"

#include <QPainter>
#include <QPainterPath>

namespace lumenkey {

namespace {

emulator::LedMatrix ledsOf(const std::optional<Frame>& frame) { return frame ? ledsOfFrame(*frame) : emulator::LedMatrix{}; }

constexpr int kNoteHeight = 16;

} // namespace

KeyboardPreview::KeyboardPreview(std::shared_ptr<FrameSource> engine, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)) {
    setObjectName(QStringLiteral("keyboardPreview"));
    setAccessibleName(QStringLiteral("Keyboard preview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    new PollWhileShown(this, kPollMilliseconds, [this] { poll(); });
    poll();
}

QSize KeyboardPreview::sizeHint() const { return {380, 120}; }

QString KeyboardPreview::note() const {
    if (frame_) {
        return {};
    }
    switch (engine_->state()) {
    case EngineState::stopped: return QStringLiteral("Preview: the lighting is stopped");
    case EngineState::waitingForDevice: return QStringLiteral("Preview: waiting for the keyboard");
    case EngineState::running: break;
    }
    return {};
}

void KeyboardPreview::poll() {
    std::optional<Frame> frame = engine_->lastFrame();
    // Compares the optionals as well as their contents, so a frame that appears or goes away also
    // causes a repaint.
    if (frame != frame_) {
        frame_ = std::move(frame);
        update();
    }
}

void KeyboardPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0, 0, 0, -kNoteHeight);
    // The keyboard's own dark case behind its caps, in any palette.
    const QRectF board = keyboardRect(area.adjusted(8, 8, -8, -8)).adjusted(-5, -5, 5, 5);
    QPainterPath path;
    path.addRoundedRect(board, 6, 6);
    painter.fillPath(path, QColor(14, 15, 19));
    painter_.paint(painter, board.adjusted(5, 5, -5, -5), ledsOf(frame_), false);
    const QString text = note();
    if (!text.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        // From the board's left edge to the widget's right one: a board made
        // small by a short widget does not cut the note.
        painter.drawText(QRectF(board.left(), board.bottom() + 2, width() - board.left(), kNoteHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

} // namespace lumenkey
