/*
 * Draws one SVG resource at each listed size and collects the pixmaps in one icon, which stays
 * null when the artwork does not load.
 */
#include "app/ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace lumenkey {

QIcon appIcon() {
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/lumenkey/MenuBarIcon.svg"));
    if (!renderer.isValid()) {
        return icon;
    }
    for (int size : {16, 18, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // The painter has to finish before its pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace lumenkey
