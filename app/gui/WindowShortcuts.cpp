#include "app/gui/WindowShortcuts.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace lumenkey {

void addWindowShortcuts(QWidget* window, std::function<void()> quit) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(keys, window);
        close->setObjectName(QStringLiteral("closeShortcut"));
        QObject::connect(close, &QShortcut::activated, window, &QWidget::close);
    }
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    shortcut->setObjectName(QStringLiteral("quitShortcut"));
    QObject::connect(shortcut, &QShortcut::activated, window, [quit = std::move(quit)] {
        if (quit) {
            quit();
        }
    });
}

} // namespace lumenkey
