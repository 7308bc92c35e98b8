#include "app/gui/TrayPopupMenu.h"

#include "app/gui/QtMainQueue.h"
#include "app/tray/TrayMenuModel.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>

namespace lumenkey {

namespace {

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QKeySequence& quitKeys() {
    static const QKeySequence keys(Qt::CTRL | Qt::Key_Q);
    return keys;
}

} // namespace

TrayPopupMenu::TrayPopupMenu(TrayMenuModel& model, QObject* parent)
    : QObject(parent), model_(model), changes_(postToGuiThread, [this] { sync(); }) {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    menu_.setToolTipsVisible(true);  // the permission lines say what they mean on Linux
    // An open popup menu takes the keyboard, and the shortcut machinery does not
    // see keys there on every platform, so the menu hands Ctrl+Q on itself.
    menu_.installEventFilter(this);
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        model_.refresh();
        sync();
    });
    changes_.observe(model_.changes());
    sync();
}

TrayPopupMenu::~TrayPopupMenu() { changes_.end(); }

QAction* TrayPopupMenu::actionFor(int id) const {
    const auto found = actions_.find(id);
    return found != actions_.end() ? found->second : nullptr;
}

QAction* TrayPopupMenu::makeAction(const TrayMenuItem& item) {
    auto* action = new QAction(&menu_);
    action->setObjectName(qs(item.name));
    action->setData(item.id);
    if (item.kind == TrayMenuItem::Kind::separator) {
        action->setSeparator(true);
        return action;
    }
    if (item.toggle != TrayMenuItem::Toggle::none) {
        action->setCheckable(true);
    }
    if (item.toggle == TrayMenuItem::Toggle::radio) {
        const std::string set = item.name.substr(0, item.name.find(':'));
        QActionGroup*& group = groups_[set];
        if (group == nullptr) {
            group = new QActionGroup(this);
            group->setExclusive(true);
        }
        group->addAction(action);
    }
    if (item.quitShortcut) {
        action->setShortcut(quitKeys());
        // As Command-Q does on a Mac: from the open menu or any window of the program.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    const int id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { choose(id); });
    return action;
}

void TrayPopupMenu::sync() {
    const std::vector<TrayMenuItem>& items = model_.items();
    if (shownRevision_ != model_.revision() || actions_.size() != items.size()) {
        // Items were added: the actions are put in the model's order again,
        // those made before kept.
        for (const auto& [id, action] : actions_) {
            menu_.removeAction(action);
        }
        for (const TrayMenuItem& item : items) {
            QAction*& action = actions_[item.id];
            if (action == nullptr) {
                action = makeAction(item);
            }
            menu_.addAction(action);
        }
        shownRevision_ = model_.revision();
    }
    // Qt passes on only what changed.
    for (const TrayMenuItem& item : items) {
        QAction* action = actions_[item.id];
        action->setVisible(item.visible);
        if (item.kind == TrayMenuItem::Kind::separator) {
            continue;
        }
        action->setText(qs(item.label));
        action->setToolTip(qs(item.toolTip));
        action->setEnabled(item.enabled);
        if (action->isCheckable()) {
            action->setChecked(item.checked);
        }
    }
}

void TrayPopupMenu::choose(int id) {
    QPointer<TrayPopupMenu> self(this);
    model_.activate(id);
    if (self.isNull()) {
        return;  // the choice closed the program's windows
    }
    // Qt has toggled the action already: the model says what holds (a login
    // item that could not be changed stays as it was).
    model_.refresh();
    sync();
}

void TrayPopupMenu::quitFromMenu() {
    for (const TrayMenuItem& item : model_.items()) {
        if (item.quitShortcut) {
            menu_.close();
            model_.activate(item.id);
            return;
        }
    }
}

bool TrayPopupMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == quitKeys()) {
            quitFromMenu();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumenkey
