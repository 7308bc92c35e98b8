#pragma once

#include "platform/QueuedObserver.h"

#include <QMenu>
#include <QObject>

#include <cstdint>
#include <map>
#include <string>

class QAction;
class QActionGroup;

namespace lumenkey {

class TrayMenuModel;
struct TrayMenuItem;

// The tray menu drawn by the program itself (for an XEmbed tray, which draws
// none): one QAction per item of the model, in its order, named as the item
// (QAction::objectName) and carrying its id (QAction::data), brought up to
// date whenever the model announces a change and refreshed from the model
// each time it is about to open. An action keeps its item for the menu's life,
// also when device lines are inserted. Choosing an action has the model do
// what the item does. The quit item takes Ctrl+Q, from the open menu too.
// The model outlives the menu. Main (GUI) thread only.
class TrayPopupMenu final : public QObject {
    Q_OBJECT

public:
    explicit TrayPopupMenu(TrayMenuModel& model, QObject* parent = nullptr);
    ~TrayPopupMenu() override;

    TrayMenuModel& model() { return model_; }
    QMenu* menu() { return &menu_; }
    // The action shown for the item with this id, or null.
    QAction* actionFor(int id) const;

    // Shows what the model holds now (also done after each change it announces).
    void sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const TrayMenuItem& item);
    void choose(int id);
    void quitFromMenu();

    TrayMenuModel& model_;
    QMenu menu_;
    // One exclusive group per set of radio items, by the part of their name
    // before ':' ("background", "effect").
    std::map<std::string, QActionGroup*> groups_;
    std::map<int, QAction*> actions_;  // by item id; owned by the menu
    uint32_t shownRevision_ = 0;       // the model's layout the menu shows
    QueuedObserver changes_;           // last: ends before the actions it updates go
};

} // namespace lumenkey
