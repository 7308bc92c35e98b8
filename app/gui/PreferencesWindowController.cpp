#include "app/gui/PreferencesWindowController.h"

#include "app/gui/PreferencesView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumenkey {

PreferencesWindowController::PreferencesWindowController(std::function<void()> quit, std::shared_ptr<EffectEngine> engine)
    : quit_(std::move(quit)), engine_(std::move(engine)) {}

PreferencesWindowController::~PreferencesWindowController() { delete window_.data(); }

PreferencesView* PreferencesWindowController::view() const { return view_; }

void PreferencesWindowController::addShortcuts(QWidget* window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(keys, window);
        close->setObjectName(QStringLiteral("closeShortcut"));
        QObject::connect(close, &QShortcut::activated, window, &QWidget::close);
    }
    // The menu's Ctrl+Q lives in a menu that is closed while this window has the
    // keyboard, so the window answers it itself.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    QObject::connect(quit, &QShortcut::activated, window, [this] {
        if (quit_) {
            quit_();
        }
    });
}

void PreferencesWindowController::show(EffectSettings& settings, PreferencesFocus focus) {
    auto* content = new PreferencesView(settings, focus, engine_);
    const QString title = focus == PreferencesFocus::currentEffect ? QStringLiteral("Effect Settings")
                                                                   : QStringLiteral("Background Settings");

    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("preferencesWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the next show brings it back
        addShortcuts(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);  // no resizing
        layout->addWidget(content);
        window->setWindowTitle(title);
        window->adjustSize();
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
