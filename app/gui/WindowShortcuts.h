#pragma once

#include <functional>

class QWidget;

namespace lumenkey {

// Esc and Ctrl+W close `window` (as its close button does); Ctrl+Q runs `quit`
// (the menu's quit; empty: nothing). The menu's Ctrl+Q lives in a menu that is
// closed while a window has the keyboard, so the window answers it itself.
void addWindowShortcuts(QWidget* window, std::function<void()> quit);

} // namespace lumenkey
