/*
 * Lays the keyboard out as a grid of square cells and paints its caps on it. keyboardRect fits the
 * grid into an area, boxIn places a cap on that grid, and paintKeyboard and capBox share both, so
 * a cap's reported box is the one painted. The cell size is recovered from the board's height, and
 * gaps, corner radii and font scale with it.
 */
#include "app/gui/KeyboardPainter.h"

#include "app/gui/Contrast.h"
#include "app/shell/KeyboardPicture.h"

#include <QPainter>
#include <QPainterPath>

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

void paintKeyboard(QPainter& painter, const QRectF& area, const emulator::LedMatrix& colours, bool legends,
                   const QRect& only) {
    const QRectF board = keyboardRect(area);
    const double cell = board.height() / emulator::kRows;
    // Below 20 pixels a cell is too small for text. At 20 the font would be 5 pixels and is raised
    // to 7; at 50 it is 13.
    const bool showLegends = legends && cell >= 20;
    QFont font = painter.font();
    font.setPixelSize(std::max(7, static_cast<int>(cell * 0.26)));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    // Widened by a pixel because a cap's outline straddles the edge of its box. A null `limit`
    // means that all caps are drawn.
    const QRectF limit = only.isEmpty() ? QRectF() : QRectF(only).adjusted(-1, -1, 1, 1);
    for (const auto& cap : keyCaps()) {
        const QRectF box = boxIn(board, cap);
        if (!limit.isNull() && !limit.intersects(box)) {
            continue;
        }
        // `row` and `column` pick the LED, while the box comes from the first row and column and
        // the spans; one LED colours the whole cap, however many cells it covers.
        const auto& led = colours[static_cast<size_t>(cap.row)][static_cast<size_t>(cap.column)];
        const QColor fill = capColour(led);
        QPainterPath path;
        path.addRoundedRect(box, cell * 0.14, cell * 0.14);
        painter.fillPath(path, fill);
        // The outline is a brighter shade of the fill; an unlit cap is so dark that it needs a
        // bigger lift for its edge to show.
        painter.setPen(QPen(fill.lighter(isUnlit(led) ? 190 : 135), 1.0));
        painter.drawPath(path);
        if (showLegends && !cap.legend.empty()) {
            const QColor ink = contrastRatio(fill, Qt::black) > contrastRatio(fill, Qt::white) ? QColor(Qt::black)
                                                                                              : QColor(Qt::white);
            painter.setPen(ink);
            painter.drawText(box.adjusted(cell * 0.1, cell * 0.06, -cell * 0.1, -cell * 0.06),
                             Qt::AlignLeft | Qt::AlignTop,
                             QString::fromUtf8(cap.legend.data(), static_cast<qsizetype>(cap.legend.size())));
        }
    }
    painter.restore();
}

} // namespace lumenkey
