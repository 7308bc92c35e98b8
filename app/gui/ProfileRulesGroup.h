#pragma once

#include "platform/QueuedObserver.h"

#include <QGroupBox>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lumenkey {

class EffectSettings;
class ProfileList;

// The preferences window's "Profiles" group: the rules that pick a profile by
// the application in front, one a line ("firefox → Browsing"); a new rule from
// an application id and a saved profile ("Add"), and the selected one removed
// ("Remove"). It follows the settings and the profiles while shown.
class ProfileRulesGroup final : public QGroupBox {
    Q_OBJECT
public:
    ProfileRulesGroup(EffectSettings& settings, ProfileList& profiles, QWidget* parent = nullptr);

    QListWidget* rules() const { return rules_; }
    QLineEdit* application() const { return app_; }
    QComboBox* profile() const { return profile_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }

private:
    void refresh();
    void addRule();
    void removeRule();

    EffectSettings& settings_;
    ProfileList& profiles_;
    QListWidget* rules_;
    QLineEdit* app_;
    QComboBox* profile_;
    QPushButton* add_;
    QPushButton* remove_;
    QueuedObserver changes_;  // last: ends before the widgets it refreshes go
};

} // namespace lumenkey
