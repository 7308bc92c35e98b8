#include "app/gui/ProfileRulesGroup.h"

#include "app/gui/QtMainQueue.h"
#include "app/profiles/ProfileRules.h"
#include "app/profiles/ProfileList.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lumenkey {

ProfileRulesGroup::ProfileRulesGroup(EffectSettings& settings, ProfileList& profiles, QWidget* parent)
    : QGroupBox(QStringLiteral("Profiles"), parent), settings_(settings), profiles_(profiles),
      changes_(postToGuiThread, [this] { refresh(); }) {
    setObjectName(QStringLiteral("profiles"));
    auto* layout = new QVBoxLayout(this);
    rules_ = new QListWidget(this);
    rules_->setObjectName(QStringLiteral("profileRules"));
    rules_->setMaximumHeight(fontMetrics().height() * 5);
    layout->addWidget(rules_);
    auto* row = new QHBoxLayout;
    app_ = new QLineEdit(this);
    app_->setObjectName(QStringLiteral("ruleApplication"));
    app_->setPlaceholderText(QStringLiteral("Application id, e.g. firefox"));
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("ruleProfile"));
    add_ = new QPushButton(QStringLiteral("Add"), this);
    add_->setObjectName(QStringLiteral("addRule"));
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setObjectName(QStringLiteral("removeRule"));
    row->addWidget(app_, 1);
    row->addWidget(profile_, 1);
    row->addWidget(add_);
    row->addWidget(remove_);
    layout->addLayout(row);
    connect(add_, &QPushButton::clicked, this, [this] { addRule(); });
    connect(app_, &QLineEdit::returnPressed, this, [this] { addRule(); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeRule(); });
    connect(app_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(rules_, &QListWidget::currentRowChanged, this, [this] { refresh(); });
    refresh();
    changes_.observe(settings_.changes());
    changes_.observe(profiles_.changes());
}

void ProfileRulesGroup::refresh() {
    const std::vector<ProfileRule> rules = profileRulesOf(settings_);
    {
        const QSignalBlocker quiet(rules_);
        const int selected = rules_->currentRow();
        rules_->clear();
        for (const ProfileRule& rule : rules) {
            rules_->addItem(QString::fromStdString(rule.app) + QStringLiteral(" \u2192 ") +
                            QString::fromStdString(rule.profile));
        }
        rules_->setCurrentRow(std::min(selected, rules_->count() - 1));
    }
    {
        const QSignalBlocker quiet(profile_);
        const QString chosen = profile_->currentText();
        profile_->clear();
        for (const auto& listed : profiles_.profiles()) {
            if (!listed.broken) {
                profile_->addItem(QString::fromStdString(listed.name));
            }
        }
        const int again = profile_->findText(chosen);
        profile_->setCurrentIndex(again >= 0 ? again : 0);
    }
    add_->setEnabled(!app_->text().trimmed().isEmpty() && profile_->count() > 0);
    remove_->setEnabled(rules_->currentRow() >= 0);
}

void ProfileRulesGroup::addRule() {
    if (!add_->isEnabled()) {
        return;
    }
    if (!bindProfileRule(settings_, app_->text().trimmed().toStdString(), profile_->currentText().toStdString())) {
        app_->clear();
    }
    refresh();
}

void ProfileRulesGroup::removeRule() {
    const int row = rules_->currentRow();
    const std::vector<ProfileRule> rules = profileRulesOf(settings_);
    if (row < 0 || static_cast<size_t>(row) >= rules.size()) {
        return;
    }
    unbindProfileRule(settings_, rules[static_cast<size_t>(row)].app);
    refresh();
}

} // namespace lumenkey
