#pragma once

#include "app/engine/EffectEngine.h"

#include <QIcon>
#include <QString>

namespace lumenkey {

// The "MenuBarIcon" artwork (data/lumenkey.svg, compiled in as a resource),
// rendered at the sizes trays and window decorations ask for.
QIcon appIcon();

// The tray's picture of the engine's state (data/icons/tray-*.svg): a lit legend
// while running, a half-lit one with an amber rim while waiting for the
// keyboard, an unlit ring while stopped. Each reads on dark and light panels.
QIcon trayStateIcon(EngineState state);

// The same picture marked as the preview's (--virtual-keyboard): a violet disc
// in its lower right corner, so that it is not taken for the user's own copy.
QIcon previewIcon(const QIcon& icon);
QString trayStateIconResource(EngineState state);

} // namespace lumenkey
