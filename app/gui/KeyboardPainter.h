#pragma once

#include "app/lighting/Frame.h"
#include "emulator/KeyboardEmulator.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QStaticText>

#include <vector>

class QPainter;

namespace lumenkey {

struct KeyCap;

// Draws the keyboard's caps lit by `colours` (LED levels, as the keyboard gets
// them), centred in `area` and as large as fits; only the columns that have keys
// count, so the picture has no empty strip on its left. Dark caps keep their
// shape; with `legends` each cap carries its legend where it is big enough to
// read, in black or white, whichever stands out more from the cap.
// Caps wholly outside `only` (when it is not empty) are not drawn.
//
// A view that paints again and again keeps one: what does not change from one
// paint to the next (each cap's outline and its legend laid out in the font) is
// made once for the area and font it last painted with.
class KeyboardPainter {
public:
    void paint(QPainter& painter, const QRectF& area, const emulator::LedMatrix& colours, bool legends,
               const QRegion& only = {});

private:
    struct Cap {
        QRectF box;
        QRect bounds;        // what its antialiased edge may touch
        QPainterPath edge;   // the outline, a pixel wide, around `face`
        QPainterPath face;
        bool hasLegend = false;  // none, or too small to read
        QStaticText legend;
        QPointF legendAt;
        bool legendOverflows = false;  // wider or taller than its room: clipped to it
        QRectF legendRoom;
        // The colours of its last paint, made again when its LED changed.
        bool painted = false;
        emulator::Rgb led;
        QColor fill;
        QColor edgeColour;
        QColor ink;
    };
    void layOut(const QRectF& area, const QFont& font, bool legends);

    QRectF area_;
    QFont font_;
    bool legends_ = false;
    std::vector<Cap> caps_;
};

// Where one cap is drawn when the keyboard is painted into `area`.
QRectF capBox(const QRectF& area, const KeyCap& cap);

// The rectangle the caps take when painted into `area`.
QRectF keyboardRect(const QRectF& area);

// A frame's cells as LED levels, as the keyboard gets them.
emulator::LedMatrix ledsOfFrame(const Frame& frame);

} // namespace lumenkey
