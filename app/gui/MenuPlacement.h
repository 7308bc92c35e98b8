#pragma once

#include <QPoint>

class QMenu;

namespace lumenkey {

// A point a tray reported, in the display's own pixels (as the X server counts
// them), in the device-independent pixels Qt places windows in.
QPoint fromDisplayPixels(int x, int y);

// On Wayland, gives `menu` the fixed size of its contents (again, after they
// changed); elsewhere does nothing.
void fitMenuOnWayland(QMenu& menu);

// Opens `menu` at a point a tray reported (display pixels). On Wayland, where
// the compositor chooses, it is given the fixed size of its contents.
void popUpAtDisplayPoint(QMenu& menu, int x, int y);

} // namespace lumenkey
