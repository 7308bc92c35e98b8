#include "app/gui/MenuPlacement.h"

#include <QGuiApplication>
#include <QMenu>

#include <cmath>

namespace lumenkey {

QPoint fromDisplayPixels(int x, int y) {
    const double ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    if (ratio <= 0 || ratio == 1.0) {
        return {x, y};
    }
    return {static_cast<int>(std::lround(x / ratio)), static_cast<int>(std::lround(y / ratio))};
}

void fitMenuOnWayland(QMenu& menu) {
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        // A menu with no window of ours to hang from (a panel that only asks
        // for it, as swaybar does) becomes a window of its own on Wayland: of
        // a fixed size, the compositor floats it as a popup instead of tiling
        // it over the screen. Where it goes is the compositor's.
        menu.adjustSize();
        menu.setFixedSize(menu.sizeHint());
    }
}

void popUpAtDisplayPoint(QMenu& menu, int x, int y) {
    fitMenuOnWayland(menu);
    menu.popup(fromDisplayPixels(x, y));
}

} // namespace lumenkey
