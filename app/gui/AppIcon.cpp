#include "app/gui/AppIcon.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <QPixmap>
#include <QSvgRenderer>

// The resource lives in a static library: nothing refers to its object file, so
// it is registered by hand before the first use.
static void registerIconResource() { Q_INIT_RESOURCE(resources); }

namespace lumenkey {

namespace {

QIcon iconFromSvg(const QString& resource) {
    // The static's initialiser runs once, on the first call, and before the renderer below opens
    // the resource path.
    static const bool registered = (registerIconResource(), true);
    (void)registered;
    QIcon icon;
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) {
        // A resource that is missing or does not parse gives a null icon, not a set of blank
        // pixmaps.
        return icon;
    }
    for (int size : {16, 18, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, and the SVG does not clear what lies behind it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon appIcon() { return iconFromSvg(QStringLiteral(":/lumenkey/MenuBarIcon.svg")); }

QString trayStateIconResource(EngineState state) {
    switch (state) {
    case EngineState::running: return QStringLiteral(":/lumenkey/tray-running.svg");
    case EngineState::waitingForDevice: return QStringLiteral(":/lumenkey/tray-waiting.svg");
    case EngineState::stopped: break;
    }
    return QStringLiteral(":/lumenkey/tray-stopped.svg");
}

QIcon trayStateIcon(EngineState state) { return iconFromSvg(trayStateIconResource(state)); }

QIcon previewIcon(const QIcon& icon) {
    QIcon marked;
    // Works from the sizes the icon already has, so an empty icon comes back empty.
    for (const QSize& size : icon.availableSizes()) {
        QPixmap pixmap = icon.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The disc is half the icon wide and touches the right and bottom edges: at 64 pixels it
        // is 32 wide, starts at (32, 32) and has a 4-pixel outline; at 16 pixels it is 8 wide with
        // a 1-pixel outline.
        const double diameter = size.width() * 0.5;
        const QRectF disc(size.width() - diameter, size.height() - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, std::max(1.0, size.width() / 16.0)));
        painter.setBrush(QColor(0x8e, 0x44, 0xad));
        // The pen is centred on the ellipse's edge, so the half-pixel inset keeps a 1-pixel
        // outline inside the pixmap.
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace lumenkey
