#include "app/gui/KeyColorBoard.h"

#include "app/engine/PaintedKeys.h"
#include "app/gui/KeyboardPainter.h"
#include "app/gui/PollWhileShown.h"
#include "app/shell/KeyboardPicture.h"
#include "lowlevel/KeyNames.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace lumenkey {

namespace {

constexpr double kMargin = 8;

// The cap a key is drawn as (every key with an LED has one).
const KeyCap* capOf(const KeyDefinition& key) { return capAt(key.row, key.column); }

const KeyDefinition* keyOf(const KeyCap& cap) {
    for (const KeyDefinition* key : litKeys()) {
        if (key->row == cap.row && key->column == cap.column) {
            return key;
        }
    }
    return nullptr;
}

emulator::LedMatrix paintedLeds(const EffectSettings& settings) {
    emulator::LedMatrix leds{};
    for (const auto& [key, color] : paintedKeys(settings)) {
        leds[static_cast<size_t>(key->row)][static_cast<size_t>(key->column)] = {color.r, color.g, color.b};
    }
    return leds;
}

} // namespace

KeyColorBoard::KeyColorBoard(std::shared_ptr<FrameSource> engine, EffectSettings& settings, Actions actions,
                             QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), settings_(settings), actions_(std::move(actions)),
      focus_(keyNamed("ESC")) {
    setObjectName(QStringLiteral("keyColorsKeyboard"));
    setAccessibleName(QStringLiteral("Keyboard"));
    setAccessibleDescription(
        QStringLiteral("Click a key to paint it, right-click to clear it; arrow keys move, Space paints, Delete clears"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(false);
    new PollWhileShown(this, kPollMilliseconds, [this] { poll(); });
    poll();
}

QSize KeyColorBoard::sizeHint() const { return {640, 200}; }
QSize KeyColorBoard::minimumSizeHint() const { return {420, 140}; }

QRectF KeyColorBoard::area() const { return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin); }

QRectF KeyColorBoard::keyBox(std::string_view name) const {
    const KeyDefinition* key = keyNamed(name);
    const KeyCap* cap = key != nullptr ? capOf(*key) : nullptr;
    return cap != nullptr ? capBox(area(), *cap) : QRectF();
}

const KeyDefinition* KeyColorBoard::keyAt(const QPointF& point) const {
    for (const KeyCap& cap : keyCaps()) {
        if (capBox(area(), cap).contains(point)) {
            return keyOf(cap);
        }
    }
    return nullptr;
}

void KeyColorBoard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void KeyColorBoard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void KeyColorBoard::poll() {
    std::optional<Frame> frame = engine_ ? engine_->lastFrame() : std::nullopt;
    // Without frames the picture shows the painted colours: they may change.
    const uint64_t generation = frame ? 0 : settings_.generation();
    if (frame != frame_ || generation != paintedGeneration_) {
        frame_ = std::move(frame);
        paintedGeneration_ = generation;
        update();
    }
}

void KeyColorBoard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The keyboard's own dark case behind its caps, in any palette.
    const QRectF board = keyboardRect(area()).adjusted(-5, -5, 5, 5);
    QPainterPath path;
    path.addRoundedRect(board, 6, 6);
    painter.fillPath(path, QColor(14, 15, 19));
    painter_.paint(painter, area(), frame_ ? ledsOfFrame(*frame_) : paintedLeds(settings_), true);
    if (hasFocus()) {
        if (const KeyCap* cap = capOf(*focus_)) {
            const QRectF box = capBox(area(), *cap).adjusted(-2, -2, 2, 2);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 4, 4);
        }
    }
}

void KeyColorBoard::mousePressEvent(QMouseEvent* event) {
    const KeyDefinition* key = keyAt(event->position());
    if (key != nullptr) {
        focus_ = key;
        update();
    }
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        lastPainted_ = key;
        if (key != nullptr && actions_.paint) {
            actions_.paint(*key);
        }
    } else if (event->button() == Qt::RightButton && key != nullptr && actions_.clear) {
        actions_.clear(*key);
    }
    event->accept();
}

void KeyColorBoard::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const KeyDefinition* key = keyAt(event->position());
    if (key != nullptr && key != lastPainted_) {
        lastPainted_ = key;
        focus_ = key;
        if (actions_.paint) {
            actions_.paint(*key);
        }
        update();
    }
}

void KeyColorBoard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        lastPainted_ = nullptr;
    }
}

void KeyColorBoard::moveFocus(int rows, int columns) {
    const KeyCap* from = capOf(*focus_);
    if (from == nullptr) {
        return;
    }
    const QRectF box = capBox(area(), *from);
    const KeyDefinition* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const KeyCap& cap : keyCaps()) {
        const QRectF other = capBox(area(), cap);
        const double dx = other.center().x() - box.center().x();
        const double dy = other.center().y() - box.center().y();
        // Along the row for left and right, to the next row for up and down;
        // the nearest in the direction asked.
        const bool ahead = columns != 0 ? (cap.row == from->row && dx * columns > 0)
                                        : (cap.row == from->row + rows);
        if (!ahead) {
            continue;
        }
        const double distance = columns != 0 ? std::abs(dx) : std::abs(dx) + std::abs(dy);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = keyOf(cap);
        }
    }
    if (best != nullptr) {
        focus_ = best;
        update();
    }
}

void KeyColorBoard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left: moveFocus(0, -1); break;
    case Qt::Key_Right: moveFocus(0, 1); break;
    case Qt::Key_Up: moveFocus(-1, 0); break;
    case Qt::Key_Down: moveFocus(1, 0); break;
    case Qt::Key_Space:
        if (actions_.paint) {
            actions_.paint(*focus_);
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (actions_.clear) {
            actions_.clear(*focus_);
        }
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

} // namespace lumenkey
