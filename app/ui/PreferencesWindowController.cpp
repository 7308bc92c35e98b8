/*
 * Keeps one settings window, built at the first show and only hidden on closing, and puts a fresh
 * content view into it at each show, so that the view matches the settings and focus just asked
 * for. The window's layout makes the view its child, and the controller remembers both for the
 * next swap.
 */
#include "app/ui/PreferencesWindowController.h"

#include "app/ui/PreferencesView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace lumenkey {

// The window has no parent, so it is freed here, together with the view inside it; deleting null
// does nothing.
PreferencesWindowController::~PreferencesWindowController() { delete window_.data(); }

PreferencesView* PreferencesWindowController::view() const { return view_; }

void PreferencesWindowController::show(EffectSettings& settings, PreferencesFocus focus) {
    auto* content = new PreferencesView(settings, focus);
    const QString title = focus == PreferencesFocus::currentEffect ? QStringLiteral("Effect Settings")
                                                                   : QStringLiteral("Background Settings");

    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("preferencesWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the next show brings it back
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The constraint also makes the window follow the size of a view swapped in later.
        layout->setSizeConstraint(QLayout::SetFixedSize);  // no resizing
        layout->addWidget(content);
        window->setWindowTitle(title);
        window->adjustSize();
        // Centred only when created and after adjustSize, because the frame needs its final size;
        // later shows do not move it.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        window_ = window;
    } else {
        if (view_) {
            // Out of the window at once, deleted once control is back in the loop.
            view_->hide();
            window_->layout()->removeWidget(view_);
            view_->setParent(nullptr);
            view_->deleteLater();
        }
        window_->layout()->addWidget(content);
        window_->setWindowTitle(title);
    }
    view_ = content;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace lumenkey
