#pragma once

class QWidget;

namespace lumenkey {

// Keeps a window whose layout holds text that wraps (a QLabel with word wrap)
// at least as tall as that text needs at the window's width. Qt sizes a
// window once, from its size hint, and never again when a label's text grows
// or the user narrows it: the text would be cut. Call it once the window is
// shown, when a text changes and on every resize; it only ever makes the
// window taller, and its least height follows the width.
void fitWrappedText(QWidget& window);

} // namespace lumenkey
