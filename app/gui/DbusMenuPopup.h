#pragma once

#include "app/gui/DbusMenuLayout.h"
#include "platform/linux/SdBusHandles.h"

#include <QMenu>
#include <QObject>
#include <QPoint>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QAction;
class QActionGroup;

namespace lumenkey {

class Logger;
class SdBusQtPump;

// A menu served as com.canonical.dbusmenu, drawn by Qt: the popup of a tray
// that draws no menu (XEmbed), from a process other than the menu's. Each time
// it is asked to open it tells the server (AboutToShow), asks for the whole
// layout without waiting for it, and opens once the answer comes: one QAction
// per item, in the server's order, carrying its id (QAction::data), a QMenu
// under each item that displays its children as a submenu, consecutive radio
// items of one level exclusive. While it is open it follows the server's
// ItemsPropertiesUpdated in place and, on LayoutUpdated, reads the layout again
// and brings the actions into the new order, those it had kept.
//
// A choice sends "clicked" to the server; what it does and what the items show
// after it is the server's to say (a check mark Qt moved on the click is put
// back until the server moves it). Opening and closing a menu send "opened"
// and "closed". An item's shortcut works in the open menu (the quit item's
// Ctrl+Q). A server that does not answer within `answerTimeout` gives no menu
// and a log line; the loop never waits for it. One menu at a time: asked again
// while its answer is on its way, it opens once at the latest point.
//
// `service`: the server's name on the bus (its unique name), empty on a
// peer-to-peer connection. The connection outlives the popup. Main (GUI)
// thread only.
class DbusMenuPopup final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};

    DbusMenuPopup(SdBusQtPump& connection, std::string service, std::string path, Logger& logger,
                  std::chrono::milliseconds answerTimeout = kAnswerTimeout, QObject* parent = nullptr);
    ~DbusMenuPopup() override;
    DbusMenuPopup(const DbusMenuPopup&) = delete;
    DbusMenuPopup& operator=(const DbusMenuPopup&) = delete;

    // Opens the menu at (x, y), in the display's own pixels (as a tray reports
    // them), once the server's layout is read.
    void popUp(int x, int y);
    // Whether the layout was asked for and has not come yet.
    bool asking() const { return layoutCall_ != nullptr; }

    QMenu* menu() { return &menu_; }
    // The action shown for the item with this id, or null.
    QAction* actionFor(int32_t id) const;

signals:
    // The menu closed, or will not open for this request (no answer, or none
    // that can be shown): for a process that ends once it shows nothing.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Handlers;

    void askForLayout();
    void giveUp(const std::string& line);
    void announceClosed();
    void takeLayout(sd_bus_message* reply);
    void takeProperties(sd_bus_message* signal);
    void showLevel(QMenu& menu, const std::vector<DbusMenuItem>& items, std::map<int32_t, QAction*>& kept);
    QMenu* submenuFor(QAction& action, int32_t id);
    void groupRadios(const std::vector<DbusMenuItem>& items);
    void show(QAction& action, const DbusMenuItem& item);
    QAction* makeAction(int32_t id);
    void choose(int32_t id);
    void sendEvent(int32_t id, const char* kind);
    int tellAboutToShow(int32_t id);
    const char* destination() const { return service_.empty() ? nullptr : service_.c_str(); }

    SdBusQtPump& connection_;
    std::string service_;
    std::string path_;
    Logger& logger_;
    uint64_t timeoutUs_;
    QMenu menu_;
    std::map<int32_t, QAction*> actions_;    // by item id; owned by their menus
    std::map<int32_t, DbusMenuItem> items_;  // what each item shows, without its children
    std::vector<QActionGroup*> radioGroups_;
    QPoint openAt_;
    bool openWhenRead_ = false;
    linux_platform::SdBusSlot layoutCall_;
    linux_platform::SdBusSlot propertiesMatch_;
    linux_platform::SdBusSlot layoutMatch_;
};

} // namespace lumenkey
