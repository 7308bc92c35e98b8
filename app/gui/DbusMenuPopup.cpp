#include "app/gui/DbusMenuPopup.h"

#include "app/gui/MenuPlacement.h"
#include "app/gui/SdBusQtPump.h"
#include "platform/Log.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace lumenkey {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// dbusmenu names a combination's modifiers "Control", "Alt", "Shift" and
// "Super", its key as the key's name.
QKeySequence keysOf(const std::vector<std::string>& shortcut) {
    QStringList parts;
    for (const std::string& key : shortcut) {
        parts << (key == "Control" ? QStringLiteral("Ctrl") : key == "Super" ? QStringLiteral("Meta") : qs(key));
    }
    return parts.isEmpty() ? QKeySequence() : QKeySequence::fromString(parts.join(u'+'), QKeySequence::PortableText);
}

// An `as` of property names; a list longer than any item has properties is
// read no further.
int readBoundedStrings(sd_bus_message* m, std::vector<std::string>& out) {
    constexpr std::size_t kMostNames = 64;
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* text = nullptr;
    while (r > 0 && out.size() < kMostNames && (r = sd_bus_message_read(m, "s", &text)) > 0) {
        out.emplace_back(text);
    }
    if (r > 0) {
        return -E2BIG;
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Events carry the time in seconds, as the toolkits' importers send it.
uint32_t eventTime() { return static_cast<uint32_t>(std::time(nullptr)); }

} // namespace

struct DbusMenuPopup::Handlers {
    static DbusMenuPopup& self(void* userdata) { return *static_cast<DbusMenuPopup*>(userdata); }

    static int layout(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        self(userdata).takeLayout(reply);
        return 0;
    }

    // What changed is shown at once; the layout read again brings what the
    // signal leaves out (a tooltip: the server tells panels only what they show).
    static int propertiesUpdated(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
        DbusMenuPopup& popup = self(userdata);
        popup.takeProperties(signal);
        if (popup.menu_.isVisible() && !popup.asking()) {
            popup.askForLayout();
        }
        return 0;
    }

    // A layout asked for and not answered yet was asked after the server sent
    // this (its answer comes after it): it shows the new layout already.
    static int layoutUpdated(sd_bus_message* /*signal*/, void* userdata, sd_bus_error* /*error*/) {
        DbusMenuPopup& popup = self(userdata);
        if (popup.menu_.isVisible() && !popup.asking()) {
            popup.askForLayout();
        }
        return 0;
    }
};

DbusMenuPopup::DbusMenuPopup(SdBusQtPump& connection, std::string service, std::string path, Logger& logger,
                             std::chrono::milliseconds answerTimeout, QObject* parent)
    : QObject(parent), connection_(connection), service_(std::move(service)), path_(std::move(path)), logger_(logger),
      timeoutUs_(static_cast<uint64_t>(std::chrono::microseconds(answerTimeout).count())) {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    menu_.setToolTipsVisible(true);  // the permission lines say what they mean on Linux
    // An open popup menu takes the keyboard, and the shortcut machinery does
    // not see keys there on every platform: the menu hands shortcuts on itself.
    menu_.installEventFilter(this);
    connect(&menu_, &QMenu::aboutToShow, this, [this] { sendEvent(0, "opened"); });
    connect(&menu_, &QMenu::aboutToHide, this, [this] {
        sendEvent(0, "closed");
        announceClosed();
    });
    // Asynchronous: on a bus, the match is the daemon's to install, and the
    // menu is asked for only later.
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_match_signal_async(connection_.bus(), &slot, destination(), path_.c_str(), kInterface,
                                      "ItemsPropertiesUpdated", &Handlers::propertiesUpdated, nullptr, this);
    propertiesMatch_.reset(slot);
    if (r >= 0) {
        slot = nullptr;
        r = sd_bus_match_signal_async(connection_.bus(), &slot, destination(), path_.c_str(), kInterface,
                                      "LayoutUpdated", &Handlers::layoutUpdated, nullptr, this);
        layoutMatch_.reset(slot);
    }
    if (r < 0) {
        logger_.log(std::string("Lumenkey: the tray menu will not follow its changes while open (") +
                    std::strerror(-r) + ")");
    }
    connection_.processSoon();
}

DbusMenuPopup::~DbusMenuPopup() {
    // The menu goes after this: its closing is no news for the server.
    disconnect(&menu_, nullptr, this, nullptr);
    for (QMenu* submenu : menu_.findChildren<QMenu*>()) {
        disconnect(submenu, nullptr, this, nullptr);
    }
}

QAction* DbusMenuPopup::actionFor(int32_t id) const {
    const auto found = actions_.find(id);
    return found != actions_.end() ? found->second : nullptr;
}

void DbusMenuPopup::popUp(int x, int y) {
    openAt_ = QPoint(x, y);
    openWhenRead_ = true;
    if (asking()) {
        return;  // the answer on its way opens it there
    }
    // The server brings the menu up to date (what nothing announces); its
    // answer says nothing the layout asked next does not.
    const int r = tellAboutToShow(0);
    if (r < 0) {
        giveUp(std::string("Lumenkey: the tray menu cannot be asked for (") + std::strerror(-r) + ")");
        return;
    }
    askForLayout();
}

void DbusMenuPopup::askForLayout() {
    sd_bus_message* raw = nullptr;
    int r =
        sd_bus_message_new_method_call(connection_.bus(), &raw, destination(), path_.c_str(), kInterface, "GetLayout");
    const linux_platform::SdBusMessage call(raw);
    if (r >= 0) {
        r = sd_bus_message_append(raw, "ii", 0, -1);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(raw, 'a', "s");
    }
    for (const std::string& name : dbusMenuPropertiesShown()) {
        if (r >= 0) {
            r = sd_bus_message_append(raw, "s", name.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(raw);
    }
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        r = sd_bus_call_async(connection_.bus(), &slot, raw, &Handlers::layout, this, timeoutUs_);
    }
    if (r < 0) {
        giveUp(std::string("Lumenkey: the tray menu cannot be asked for (") + std::strerror(-r) + ")");
        return;
    }
    layoutCall_.reset(slot);
    connection_.processSoon();
}

void DbusMenuPopup::takeLayout(sd_bus_message* reply) {
    layoutCall_.reset();  // sd-bus holds the slot until this returns
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        giveUp(std::string("Lumenkey: the tray menu did not come (") +
               (error != nullptr && error->message != nullptr ? error->message : "no answer") + ")");
        return;
    }
    uint32_t revision = 0;
    DbusMenuItem root;
    int r = sd_bus_message_read(reply, "u", &revision);
    if (r >= 0) {
        r = readDbusMenuLayout(reply, root);
    }
    if (r < 0) {
        giveUp(std::string("Lumenkey: the tray menu could not be read (") + std::strerror(-r) + ")");
        return;
    }
    if (root.children.empty() && !menu_.isVisible()) {
        giveUp("Lumenkey: the tray menu has no items");  // Qt opens no empty menu
        return;
    }
    for (QActionGroup* group : radioGroups_) {
        delete group;
    }
    radioGroups_.clear();
    items_.clear();
    std::map<int32_t, QAction*> kept = std::move(actions_);
    actions_.clear();
    showLevel(menu_, root.children, kept);
    // What the new layout no longer has.
    for (const auto& [id, action] : kept) {
        delete action->menu();
        delete action;
    }
    if (menu_.isVisible()) {
        fitMenuOnWayland(menu_);
    }
    if (openWhenRead_) {
        openWhenRead_ = false;
        popUpAtDisplayPoint(menu_, openAt_.x(), openAt_.y());
    }
}

void DbusMenuPopup::giveUp(const std::string& line) {
    logger_.log(line);
    const bool wanted = openWhenRead_;
    openWhenRead_ = false;
    if (wanted && !menu_.isVisible()) {
        announceClosed();  // a refresh of the open menu that failed leaves it open
    }
}

void DbusMenuPopup::announceClosed() {
    // On a turn of its own: after the click that closed the menu was sent,
    // and never while the menu is open again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!menu_.isVisible() && !openWhenRead_) {
                emit closed();
            }
        },
        Qt::QueuedConnection);
}

void DbusMenuPopup::showLevel(QMenu& menu, const std::vector<DbusMenuItem>& items, std::map<int32_t, QAction*>& kept) {
    std::vector<QAction*> wanted;
    wanted.reserve(items.size());
    for (const DbusMenuItem& item : items) {
        QAction* action = nullptr;
        if (const auto found = kept.find(item.id); found != kept.end()) {
            action = found->second;
            kept.erase(found);
        } else {
            action = makeAction(item.id);
        }
        actions_[item.id] = action;
        DbusMenuItem& shown = items_[item.id];
        shown = item;
        shown.children.clear();
        show(*action, shown);
        if (!item.separator && (item.submenu || !item.children.empty())) {
            showLevel(*submenuFor(*action, item.id), item.children, kept);
        } else if (QMenu* submenu = action->menu<QMenu*>(); submenu != nullptr) {
            action->setMenu(static_cast<QMenu*>(nullptr));
            delete submenu;
        }
        wanted.push_back(action);
    }
    // Into the new order, moving only what moved: an action that stays keeps
    // its place, and the keyboard's, in the open menu.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const QList<QAction*> now = menu.actions();
        const auto at = static_cast<qsizetype>(i);
        if (at < now.size() && now[at] == wanted[i]) {
            continue;
        }
        menu.insertAction(at < now.size() ? now[at] : nullptr, wanted[i]);
    }
    const QList<QAction*> now = menu.actions();
    for (auto at = static_cast<qsizetype>(wanted.size()); at < now.size(); ++at) {
        menu.removeAction(now[at]);
    }
    groupRadios(items);
}

QMenu* DbusMenuPopup::submenuFor(QAction& action, int32_t id) {
    if (auto* submenu = action.menu<QMenu*>(); submenu != nullptr) {
        return submenu;
    }
    auto* submenu = new QMenu(&menu_);
    submenu->setToolTipsVisible(true);
    submenu->installEventFilter(this);
    connect(submenu, &QMenu::aboutToShow, this, [this, id] {
        // The server's answer (whether to read the layout again) is not
        // waited for: what changes comes as signals while the menu is open.
        (void)tellAboutToShow(id);
        sendEvent(id, "opened");
    });
    connect(submenu, &QMenu::aboutToHide, this, [this, id] { sendEvent(id, "closed"); });
    action.setMenu(submenu);
    return submenu;
}

// Radio items next to each other on one level exclude each other, as the
// toolkits' importers group them.
void DbusMenuPopup::groupRadios(const std::vector<DbusMenuItem>& items) {
    QActionGroup* group = nullptr;
    for (const DbusMenuItem& item : items) {
        if (item.separator || item.toggle != DbusMenuItem::Toggle::radio) {
            group = nullptr;
            continue;
        }
        if (group == nullptr) {
            group = new QActionGroup(this);
            group->setExclusive(true);
            radioGroups_.push_back(group);
        }
        QAction* action = actions_[item.id];
        group->addAction(action);
    }
    // A group takes its own enabled state and check mark over an action's:
    // the server's are shown again.
    for (const DbusMenuItem& item : items) {
        if (!item.separator && item.toggle == DbusMenuItem::Toggle::radio) {
            show(*actions_[item.id], items_[item.id]);
        }
    }
}

void DbusMenuPopup::show(QAction& action, const DbusMenuItem& item) {
    // Qt passes on only what changed.
    action.setSeparator(item.separator);
    action.setVisible(item.visible);
    if (item.separator) {
        return;
    }
    action.setText(qs(qtMenuText(item.label)));
    action.setToolTip(qs(item.toolTip));  // none: the text
    action.setEnabled(item.enabled);
    action.setCheckable(item.toggle != DbusMenuItem::Toggle::none);
    if (action.isCheckable()) {
        action.setChecked(item.toggleState == 1);
    }
    const QKeySequence keys = keysOf(item.shortcut);
    if (action.shortcut() != keys) {
        // Shown, and taken by the open menu only: a window of the program's
        // has its own.
        action.setShortcut(keys);
        action.setShortcutContext(Qt::WidgetShortcut);
    }
}

QAction* DbusMenuPopup::makeAction(int32_t id) {
    auto* action = new QAction(&menu_);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { choose(id); });
    return action;
}

void DbusMenuPopup::choose(int32_t id) {
    sendEvent(id, "clicked");
    // Qt has moved the check mark already: the server says where it goes.
    const auto shown = items_.find(id);
    QAction* action = actionFor(id);
    if (shown == items_.end() || action == nullptr) {
        return;
    }
    if (QActionGroup* group = action->actionGroup(); group != nullptr) {
        for (QAction* each : group->actions()) {
            show(*each, items_[each->data().toInt()]);
        }
    } else {
        show(*action, shown->second);
    }
}

int DbusMenuPopup::tellAboutToShow(int32_t id) {
    // Nothing waits for the answer; the pump sends what is queued.
    return sd_bus_call_method_async(connection_.bus(), nullptr, destination(), path_.c_str(), kInterface, "AboutToShow",
                                    nullptr, nullptr, "i", id);
}

void DbusMenuPopup::sendEvent(int32_t id, const char* kind) {
    (void)sd_bus_call_method_async(connection_.bus(), nullptr, destination(), path_.c_str(), kInterface, "Event",
                                   nullptr, nullptr, "isvu", id, kind, "s", "", eventTime());
    connection_.processSoon();
}

void DbusMenuPopup::takeProperties(sd_bus_message* signal) {
    // a(ia{sv}): the properties that changed.
    int r = sd_bus_message_enter_container(signal, 'a', "(ia{sv})");
    for (std::size_t count = 0; r > 0; ++count) {
        if (count == kMostDbusMenuItems || (r = sd_bus_message_enter_container(signal, 'r', "ia{sv}")) <= 0) {
            break;
        }
        int32_t id = 0;
        r = sd_bus_message_read(signal, "i", &id);
        const auto shown = items_.find(id);
        if (r >= 0 && shown == items_.end()) {
            r = sd_bus_message_skip(signal, "a{sv}");  // an item the menu does not show
        } else if (r >= 0 && (r = readDbusMenuProperties(signal, shown->second)) >= 0) {
            show(*actionFor(id), shown->second);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(signal);
        }
    }
    if (r < 0 || sd_bus_message_exit_container(signal) < 0) {
        return;
    }
    // a(ias): the properties gone back to their defaults.
    r = sd_bus_message_enter_container(signal, 'a', "(ias)");
    for (std::size_t count = 0; r > 0; ++count) {
        if (count == kMostDbusMenuItems || (r = sd_bus_message_enter_container(signal, 'r', "ias")) <= 0) {
            break;
        }
        int32_t id = 0;
        std::vector<std::string> names;
        r = sd_bus_message_read(signal, "i", &id);
        if (r >= 0) {
            r = readBoundedStrings(signal, names);
        }
        if (const auto shown = items_.find(id); r >= 0 && shown != items_.end()) {
            for (const std::string& name : names) {
                resetDbusMenuProperty(shown->second, name);
            }
            show(*actionFor(id), shown->second);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(signal);
        }
    }
}

bool DbusMenuPopup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched) != nullptr) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const auto& [id, action] : actions_) {
            if (!action->shortcut().isEmpty() && action->shortcut() == pressed && action->isEnabled()) {
                for (QMenu* submenu : menu_.findChildren<QMenu*>()) {
                    submenu->close();
                }
                menu_.close();
                choose(id);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumenkey
