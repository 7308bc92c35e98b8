#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace lumenkey {

// The program's own help on key-capture access, for a desktop that cannot open
// the help page: what each permission line means and the commands that give
// access, each in a field to copy from, with a button that copies it.
class PermissionHelpWindow final : public QWidget {
    Q_OBJECT

public:
    // `page`: the installed help page, named at the bottom; empty: none found.
    explicit PermissionHelpWindow(const QString& page, QWidget* parent = nullptr);

    // Puts the explanation of one section ("accessibility", "input-monitoring") first.
    void showSection(const QString& section);

    // The commands shown, in order.
    QStringList commands() const;

private:
    QLabel* explanation_ = nullptr;
    QStringList commands_;
};

} // namespace lumenkey
