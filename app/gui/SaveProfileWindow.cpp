#include "app/gui/SaveProfileWindow.h"

#include "app/gui/AppIcon.h"
#include "app/gui/WrappedTextFit.h"
#include "app/profiles/ProfileName.h"
#include "app/profiles/ProfileList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lumenkey {

SaveProfileWindow::SaveProfileWindow(ProfileList& profiles, QWidget* parent)
    : QWidget(parent, Qt::Window), profiles_(profiles) {
    setObjectName(QStringLiteral("saveProfileWindow"));
    setWindowTitle(QStringLiteral("Save Current as Profile"));
    setWindowIcon(appIcon());
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Keep the current background, effect, key colours and brightness as:"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("profileName"));
    name_->setPlaceholderText(QStringLiteral("Profile name"));
    layout->addWidget(name_);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("profileNote"));
    note_->setWordWrap(true);
    layout->addWidget(note_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelProfileButton"));
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("saveProfileButton"));
    save_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(name_, &QLineEdit::textChanged, this, [this] { nameChanged(); });
    connect(name_, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    nameChanged();
}

void SaveProfileWindow::showAgain() {
    name_->clear();
    nameChanged();
    show();
    fitWrappedText(*this);
    raise();
    activateWindow();
    name_->setFocus();
}

void SaveProfileWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitWrappedText(*this);
}

void SaveProfileWindow::nameChanged() {
    showNameState();
    if (isVisible()) {
        fitWrappedText(*this);
    }
}

void SaveProfileWindow::showNameState() {
    const std::string name = name_->text().toStdString();
    if (name.empty()) {
        note_->clear();
        save_->setText(QStringLiteral("Save"));
        save_->setEnabled(false);
        return;
    }
    if (auto problem = profileNameProblem(name)) {
        note_->setText(QString::fromStdString(*problem));
        save_->setText(QStringLiteral("Save"));
        save_->setEnabled(false);
        return;
    }
    const auto& listed = profiles_.profiles();
    const bool exists = std::any_of(listed.begin(), listed.end(),
                                    [&](const ProfileListing& p) { return p.name == name; });
    note_->setText(exists ? QStringLiteral("A profile named \u201c%1\u201d exists; saving replaces it.").arg(name_->text())
                          : QString());
    save_->setText(exists ? QStringLiteral("Replace") : QStringLiteral("Save"));
    save_->setEnabled(true);
}

void SaveProfileWindow::save() {
    if (!save_->isEnabled()) {
        return;
    }
    if (auto failure = profiles_.save(name_->text().toStdString())) {
        note_->setText(QString::fromStdString(failure->message));
        fitWrappedText(*this);
        return;
    }
    close();
}

} // namespace lumenkey
