#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace lumenkey {

// The help on key-capture access behind the menu's two permission lines: the
// installed copy of docs/permissions.md, found from the program's own folder
// (bin/../share/doc/lumenkey, or the copy a build places beside its programs),
// opened at a section with the desktop's opener. When there is no page, or
// nothing on the desktop can open it, a small window of the program's own
// says the same and shows the commands to copy.
class PermissionHelp {
public:
    static constexpr const char* kAccessibility = "accessibility";
    static constexpr const char* kInputMonitoring = "input-monitoring";

    // Hands `url` to the desktop; calls `failed` (now or later, on the GUI
    // thread) when nothing opened it.
    using Opener = std::function<void(const QUrl& url, std::function<void()> failed)>;

    // `candidates`: the files to try in order; empty: those found from the
    // program's folder. `opener`: empty: xdg-open, then Qt's own opener.
    explicit PermissionHelp(QStringList candidates = {}, Opener opener = {});
    ~PermissionHelp();
    PermissionHelp(const PermissionHelp&) = default;
    PermissionHelp& operator=(const PermissionHelp&) = default;
    PermissionHelp(PermissionHelp&&) = default;
    PermissionHelp& operator=(PermissionHelp&&) = default;

    // The page with the section as its fragment; invalid when no copy exists.
    QUrl urlFor(const QString& section) const;
    // Opens the page at the section, or shows the help window.
    void open(const QString& section);
    // The help window while it exists, else null.
    QWidget* window() const;

    static QStringList defaultCandidates();
    static Opener desktopOpener();

private:
    void showWindow(const QString& section) const;

    QStringList candidates_;
    Opener opener_;
    // Shared by copies, so one window serves however the help was passed on.
    std::shared_ptr<QPointer<QWidget>> window_ = std::make_shared<QPointer<QWidget>>();
};

} // namespace lumenkey
