#pragma once

#include "emulator/KeyboardEmulator.h"

#include <QRect>
#include <QRectF>

class QPainter;

namespace lumenkey {

struct KeyCap;

// Draws the keyboard's caps lit by `colours` (LED levels, as the keyboard gets
// them), centred in `area` and as large as fits; only the columns that have keys
// count, so the picture has no empty strip on its left. Dark caps keep their
// shape; with `legends` each cap carries its legend where it is big enough to
// read, in black or white, whichever stands out more from the cap.
// Caps wholly outside `only` (when it is not empty) are not drawn.
void paintKeyboard(QPainter& painter, const QRectF& area, const emulator::LedMatrix& colours, bool legends,
                   const QRect& only = {});

// Where one cap is drawn when the keyboard is painted into `area`.
QRectF capBox(const QRectF& area, const KeyCap& cap);

// The rectangle the caps take when painted into `area`.
QRectF keyboardRect(const QRectF& area);

} // namespace lumenkey
