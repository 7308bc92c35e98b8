#include "app/gui/WrappedTextFit.h"

#include <QLayout>
#include <QWidget>

namespace lumenkey {

void fitWrappedText(QWidget& window) {
    QLayout* layout = window.layout();
    if (layout == nullptr || !layout->hasHeightForWidth()) {
        return;
    }
    layout->activate();
    const int width = window.width();
    const int needed = layout->totalHeightForWidth(width);
    if (needed <= 0) {
        return;
    }
    window.setMinimumHeight(needed);
    if (window.height() < needed) {
        window.resize(width, needed);
    }
}

} // namespace lumenkey
