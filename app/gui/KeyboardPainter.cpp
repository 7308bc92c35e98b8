#include "app/gui/KeyboardPainter.h"

#include "app/gui/Contrast.h"
#include "app/shell/KeyboardPicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>

namespace lumenkey {

namespace {

int usedColumns() { return lastKeyColumn() - firstKeyColumn() + 1; }

QColor capColour(const emulator::Rgb& ledLevel) {
    // A dark cap lit by its LED: black LEDs still show the key's shape.
    const emulator::Rgb led = ledToScreen(ledLevel);
    const QColor base(32, 35, 43);
    // The larger value wins in each channel: a screen colour of (200, 10, 0) gives (200, 35, 43),
    // and a black LED gives the base itself.
    return QColor(std::max<int>(base.red(), led.r), std::max<int>(base.green(), led.g),
                  std::max<int>(base.blue(), led.b));
}

} // namespace

QRectF keyboardRect(const QRectF& area) {
    // The tighter of width and height decides, which keeps the cells square. The floor of 1 keeps
    // the board from vanishing or turning negative in a tiny area, where it may then stick out of
    // `area`.
    const double cell = std::max(1.0, std::min(area.width() / usedColumns(), area.height() / emulator::kRows));
    const QSizeF size(cell * usedColumns(), cell * emulator::kRows);
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                  size.height());
}

namespace {

// A 50-pixel cell gets a gap of 4; a 10-pixel one would get 0.8 and is held at 1, so caps stay
// apart.
double gapFor(double cell) { return std::max(1.0, cell * 0.08); }

QRectF boxIn(const QRectF& board, const KeyCap& cap) {
    const double cell = board.height() / emulator::kRows;
    const double gap = gapFor(cell);
    // Half the gap goes on each side, so neighbours are a whole gap apart. The gap is taken once
    // per cap, not per cell: with 50-pixel cells a cap two columns wide is 96 pixels wide.
    return QRectF(board.left() + (cap.firstColumn - firstKeyColumn()) * cell + gap / 2,
                  board.top() + cap.firstRow * cell + gap / 2, cap.columnSpan * cell - gap, cap.rowSpan * cell - gap);
}

} // namespace

QRectF capBox(const QRectF& area, const KeyCap& cap) { return boxIn(keyboardRect(area), cap); }

emulator::LedMatrix ledsOfFrame(const Frame& frame) {
    emulator::LedMatrix leds{};
    for (int r = 0; r < kMatrixRows; ++r) {
        for (int c = 0; c < kMatrixColumns; ++c) {
            const size_t at = cellOffset(r, c);
            leds[static_cast<size_t>(r)][static_cast<size_t>(c)] = {frame[at], frame[at + 1], frame[at + 2]};
        }
    }
    return leds;
}

void KeyboardPainter::layOut(const QRectF& area, const QFont& font, bool legends) {
    area_ = area;
    font_ = font;
    legends_ = legends;
    caps_.clear();
    const QRectF board = keyboardRect(area);
    const double cell = board.height() / emulator::kRows;
    const double radius = cell * 0.14;
    const bool showLegends = legends && cell >= 20;
    for (const KeyCap& key : keyCaps()) {
        Cap cap;
        cap.box = boxIn(board, key);
        cap.bounds = cap.box.toAlignedRect().adjusted(-1, -1, 1, 1);
        // A one-pixel outline centred on the box's edge, as a pen of width 1
        // would draw it, but filled: the face is then filled over its inner half.
        // Both flattened to polygons here once, not at every fill.
        QPainterPath edge;
        edge.addRoundedRect(cap.box.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
        cap.edge.addPolygon(edge.toFillPolygon());
        QPainterPath face;
        face.addRoundedRect(cap.box.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5),
                            std::max(0.0, radius - 0.5));
        cap.face.addPolygon(face.toFillPolygon());
        if (showLegends && !key.legend.empty()) {
            cap.legendRoom = cap.box.adjusted(cell * 0.1, cell * 0.06, -cell * 0.1, -cell * 0.06);
            cap.legend.setText(QString::fromUtf8(key.legend.data(), static_cast<qsizetype>(key.legend.size())));
            cap.legend.setTextFormat(Qt::PlainText);
            cap.legend.prepare(QTransform(), font);
            cap.legendAt = cap.legendRoom.topLeft();
            const QSizeF size = cap.legend.size();
            cap.legendOverflows = size.width() > cap.legendRoom.width() || size.height() > cap.legendRoom.height();
            cap.hasLegend = true;
        }
        caps_.push_back(std::move(cap));
    }
}

void KeyboardPainter::paint(QPainter& painter, const QRectF& area, const emulator::LedMatrix& colours, bool legends,
                            const QRegion& only) {
    const QRectF board = keyboardRect(area);
    const double cell = board.height() / emulator::kRows;
    QFont font = painter.font();
    font.setPixelSize(std::max(7, static_cast<int>(cell * 0.26)));
    if (area != area_ || font != font_ || legends != legends_ || caps_.size() != keyCaps().size()) {
        layOut(area, font, legends);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(Qt::NoPen);
    const std::vector<KeyCap>& keys = keyCaps();
    for (size_t i = 0; i < keys.size(); ++i) {
        Cap& cap = caps_[i];
        if (!only.isEmpty() && !only.intersects(cap.bounds)) {
            continue;
        }
        const auto& led = colours[static_cast<size_t>(keys[i].row)][static_cast<size_t>(keys[i].column)];
        if (!cap.painted || led != cap.led) {
            cap.led = led;
            cap.painted = true;
            cap.fill = capColour(led);
            cap.edgeColour = cap.fill.lighter(isUnlit(led) ? 190 : 135);
            cap.ink = contrastRatio(cap.fill, Qt::black) > contrastRatio(cap.fill, Qt::white) ? QColor(Qt::black)
                                                                                            : QColor(Qt::white);
        }
        painter.fillPath(cap.edge, cap.edgeColour);
        painter.fillPath(cap.face, cap.fill);
        if (cap.hasLegend) {
            painter.setPen(cap.ink);
            if (cap.legendOverflows) {
                painter.save();
                painter.setClipRect(cap.legendRoom, Qt::IntersectClip);
                painter.drawStaticText(cap.legendAt, cap.legend);
                painter.restore();
            } else {
                painter.drawStaticText(cap.legendAt, cap.legend);
            }
            painter.setPen(Qt::NoPen);
        }
    }
    painter.restore();
}

} // namespace lumenkey
