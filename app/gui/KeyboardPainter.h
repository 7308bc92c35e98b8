#pragma once

#include "emulator/KeyboardEmulator.h"

#include <QRectF>

class QPainter;

namespace lumenkey {

// Draws the keyboard's caps lit by `colours` (LED levels, as the keyboard gets
// them), centred in `area` and as large as fits; only the columns that have keys
// count, so the picture has no empty strip on its left. Dark caps keep their
// shape; with `legends` each cap carries its legend where it is big enough to
// read, in black or white, whichever stands out more from the cap.
void paintKeyboard(QPainter& painter, const QRectF& area, const emulator::LedMatrix& colours, bool legends);

// The rectangle the caps take when painted into `area`.
QRectF keyboardRect(const QRectF& area);

} // namespace lumenkey
