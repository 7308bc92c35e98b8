#pragma once

#include <QIcon>

namespace lumenkey {

// The "MenuBarIcon" artwork (data/lumenkey.svg, compiled in as a resource),
// rendered at the sizes trays and window decorations ask for.
QIcon appIcon();

} // namespace lumenkey
