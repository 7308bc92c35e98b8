#pragma once

// Whether a QMenu drawn by the program shows the tray menu model's items.

#include "app/tray/TrayMenuModel.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lumenkey::apptest {

// One action per item, in the items' order, each shown as `same` judges it.
inline ::testing::AssertionResult
actionsShowItems(const QMenu& menu, const std::vector<TrayMenuItem>& items,
                 const std::function<bool(const QAction&, const TrayMenuItem&)>& same) {
    const QList<QAction*> actions = menu.actions();
    if (static_cast<std::size_t>(actions.size()) != items.size()) {
        return ::testing::AssertionFailure() << actions.size() << " actions for " << items.size() << " items";
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QAction& action = *actions[static_cast<qsizetype>(i)];
        if (!same(action, items[i])) {
            return ::testing::AssertionFailure()
                   << "item " << i << " (" << items[i].name << ") shows \"" << action.text().toStdString() << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace lumenkey::apptest
