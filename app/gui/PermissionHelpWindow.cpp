/*
 * Builds a window of fixed content once, in the constructor: an explanation on top, then rows of a
 * command with its copy button, then a line about the help page and a close button. Only the
 * explanation changes later, when showSection replaces its text. The window deletes itself on
 * closing, so whoever keeps a pointer to it needs one that notices, such as a QPointer.
 */
#include "app/gui/PermissionHelpWindow.h"

#include "app/doctor/Doctor.h"
#include "app/doctor/KeyPressAccess.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumenkey {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Only "input-monitoring" is tested for; every other name, a misspelt one included, gets the
// accessibility text.
QString explanationFor(const QString& section) {
    if (section == QLatin1String("input-monitoring")) {
        return QStringLiteral(
            "Input Monitoring turns active with the first key press that arrives after the lighting starts. If "
            "typing stays dark, Lumenkey cannot read the keyboard's input devices (/dev/input/event*), and in a "
            "Wayland session nothing else hears the keys typed into Wayland windows.");
    }
    return QStringLiteral(
        "Accessibility is granted when Lumenkey hears the key presses of your whole session: through the lit "
        "keyboard's own input devices (/dev/input/event*), or through the X display of an X11 session. In a Wayland "
        "session the X display is Xwayland, which hears only keys typed into X11 applications.");
}

} // namespace

PermissionHelpWindow::PermissionHelpWindow(const QString& page, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("permissionHelp"));
    setWindowTitle(QStringLiteral("Lumenkey \u2014 Key Capture"));
    // The next request after a close therefore builds a new window, which names the help page as
    // found at that time.
    setAttribute(Qt::WA_DeleteOnClose, true);

    auto* layout = new QVBoxLayout(this);
    // Starts empty; the showSection call at the end of the constructor fills it.
    explanation_ = wrapped(QString(), this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    layout->addWidget(explanation_);

    // Each entry becomes a line of text with its command under it. A new entry needs no other
    // change: the loop below makes its field, its button and its place in commands_.
    const struct {
        QString says;
        QString command;
    } steps[] = {
        {QStringLiteral("For the lit keyboard only, ") + QString::fromUtf8(kKeyPressAccessGrant) +
             QStringLiteral(":"),
         QString::fromUtf8(kKeyPressAccessEnable)},
        {QStringLiteral("Or, for every keyboard, for every program of yours, at any time and in every session "
                        "(log out and back in afterwards):"),
         QString::fromUtf8(kInputGroupJoin)},
        {QStringLiteral("To see what is missing and how to fix it:"), QStringLiteral("lumenkey --doctor")},
    };
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto& step : steps) {
        layout->addWidget(wrapped(step.says, this));
        auto* row = new QHBoxLayout();
        auto* field = new QLineEdit(step.command, this);
        field->setObjectName(QStringLiteral("command"));
        field->setReadOnly(true);
        field->setFont(fixed);
        // Puts the cursor at the start, so a command longer than the field shows its beginning and
        // not its end.
        field->setCursorPosition(0);
        auto* copy = new QPushButton(QStringLiteral("Copy"), this);
        copy->setObjectName(QStringLiteral("copy"));
        // The command is captured by value, because the steps array is gone once the constructor
        // returns while the button can be clicked long after.
        connect(copy, &QPushButton::clicked, this, [command = step.command] {
            QApplication::clipboard()->setText(command);
        });
        // The stretch factors give all spare width to the field, and the button keeps its own
        // size.
        row->addWidget(field, 1);
        row->addWidget(copy, 0);
        layout->addLayout(row);
        commands_ << step.command;
    }
    layout->addWidget(wrapped(page.isEmpty() ? QStringLiteral("The help page (permissions.md) is not installed.")
                                             : QStringLiteral("The help page: ") + page,
                              this));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The shortcuts are children of the window and go with it. They call close(), as the button
    // does, so each way out also deletes the window.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
    setMinimumWidth(480);
    showSection(QStringLiteral("accessibility"));
}

// Changes the text only; showing and raising the window is left to the caller.
void PermissionHelpWindow::showSection(const QString& section) { explanation_->setText(explanationFor(section)); }

QStringList PermissionHelpWindow::commands() const { return commands_; }

} // namespace lumenkey
