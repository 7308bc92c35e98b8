#include "app/gui/PreferencesWindowController.h"

#include "app/gui/PreferencesView.h"
#include "app/gui/WindowShortcuts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace lumenkey {

PreferencesWindowController::PreferencesWindowController(std::function<void()> quit, std::shared_ptr<FrameSource> engine,
                                                         ProfileList* profiles)
    : quit_(std::move(quit)), engine_(std::move(engine)), profiles_(profiles) {}

// The scroll area and the view are children of the window and go with it. Before the first show
// the pointer is null and nothing is deleted.
PreferencesWindowController::~PreferencesWindowController() { delete window_.data(); }

PreferencesView* PreferencesWindowController::view() const { return view_; }

// With content 420 x 420, room 1000 x 300 and a bar of 16, the height is cut to 300 and the width
// grows to 436, so the vertical bar does not cover the rows. In a room 400 wide the width stays
// 400.
QSize PreferencesWindowController::fittedSize(QSize content, QSize room, int scrollBarWidth) {
    QSize size = content.boundedTo(room);
    if (size.height() < content.height()) {
        size.setWidth(std::min(content.width() + scrollBarWidth, room.width()));
    }
    // The room can come out zero or negative on a tiny screen, once the frame is taken off; the
    // window still gets a valid size.
    return size.expandedTo(QSize(1, 1));
}

void PreferencesWindowController::fitToScreen(bool centre) {
    QWidget* window = window_;
    QScreen* screen = window->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr || scroll_.isNull() || scroll_->widget() == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // The window manager's frame, once it is known; before the first show, room
    // is kept for a title bar all the same.
    const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                         window->geometry().top() - window->frameGeometry().top(),
                         window->frameGeometry().right() - window->geometry().right(),
                         window->frameGeometry().bottom() - window->geometry().bottom());
    QMargins reserve = frame;
    if (frame.isNull()) {
        const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
        reserve = QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + border,
                           border, border);
    }
    const QSize room(available.width() - reserve.left() - reserve.right(),
                     available.height() - reserve.top() - reserve.bottom());
    // The content's own bounds win over its layout's wishes: the view is 420
    // wide whatever a row would like at the desktop's font.
    const QWidget* shown = scroll_->widget();
    const QSize content = shown->sizeHint().expandedTo(shown->minimumSize()).boundedTo(shown->maximumSize());
    const QSize size = fittedSize(content, room, window->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    window->setFixedSize(size);

    QRect outer(QPoint(0, 0), size.grownBy(frame));
    if (centre) {
        outer.moveCenter(available.center());
    } else {
        outer.moveTopLeft(window->frameGeometry().topLeft());
    }
    // The title bar stays on the screen, whatever else does.
    const int top = available.top() + reserve.top() - frame.top();
    outer.moveLeft(std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())));
    outer.moveTop(std::max(top, std::min(outer.top(), available.bottom() + 1 - outer.height())));
    if (outer.topLeft() != window->frameGeometry().topLeft()) {
        window->move(outer.topLeft());
    }
}

void PreferencesWindowController::show(EffectSettings& settings, PreferencesFocus focus) {
    auto* content = new PreferencesView(settings, focus, engine_, profiles_);
    const QString title = focus == PreferencesFocus::currentEffect ? QStringLiteral("Effect Settings")
                                                                   : QStringLiteral("Background Settings");

    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("preferencesWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the next show brings it back
        addWindowShortcuts(window, [this] {
            if (quit_) {
                quit_();
            }
        });
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The rows scroll where the screen is too small for them all.
        auto* scroll = new QScrollArea(window);
        scroll->setObjectName(QStringLiteral("preferencesScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        scroll_ = scroll;
        window->setWindowTitle(title);
        window_ = window;
        fitToScreen(true);
        window->winId();  // its native window, to follow it to other screens
        if (QWindow* handle = window->windowHandle()) {
            QObject::connect(handle, &QWindow::screenChanged, window, [this] { fitToScreen(false); });
        }
    } else {
        if (view_) {
            // Out of the window at once, deleted once control is back in the loop.
            view_->hide();
            scroll_->takeWidget();
            view_->setParent(nullptr);
            view_->deleteLater();
        }
        scroll_->setWidget(content);
        window_->setWindowTitle(title);
        fitToScreen(false);
    }
    view_ = content;
    const bool first = !window_->isVisible() && window_->frameGeometry() == window_->geometry();
    window_->show();
    if (first && window_->frameGeometry() != window_->geometry()) {
        fitToScreen(false);  // the frame the window manager gave it is known now
    }
    window_->raise();
    window_->activateWindow();
}

} // namespace lumenkey
