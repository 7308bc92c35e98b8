#include "app/gui/PermissionHelp.h"

#include "app/gui/PermissionHelpWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace lumenkey {

namespace {

// How far up from the program's folder the shared files are looked for:
// bin/ of an installed prefix, or a build folder's program beside its copy.
constexpr int kFoldersUp = 3;

} // namespace

// An empty list means the default search, so a caller cannot say "no page" with it; a list holding
// a path that does not exist does that.
PermissionHelp::PermissionHelp(QStringList candidates, Opener opener)
    : candidates_(candidates.isEmpty() ? defaultCandidates() : std::move(candidates)),
      opener_(opener ? std::move(opener) : desktopOpener()) {}

PermissionHelp::~PermissionHelp() {
    // A moved-from help has a null window_, hence the first test. The slot may also be empty
    // because the user closed the window, and then the delete does nothing.
    if (window_ && window_.use_count() == 1) {
        delete window_->data();  // the last holder takes the window with it
    }
}

QStringList PermissionHelp::defaultCandidates() {
    QStringList list;
    // applicationDirPath() needs the application object; without it the list stays empty and
    // urlFor finds no page.
    if (QCoreApplication::instance() == nullptr) {
        return list;
    }
    QDir folder(QCoreApplication::applicationDirPath());
    // Tries the program's folder and up to three above it. For a program in /usr/bin that gives
    // /usr/bin/share/doc/lumenkey, /usr/share/doc/lumenkey and /share/doc/lumenkey; then cdUp
    // fails at the root and the loop ends with six entries.
    for (int up = 0; up <= kFoldersUp; ++up) {
        const QString docs = folder.filePath(QStringLiteral("share/doc/lumenkey"));
        // The order is the preference: the HTML page before the Markdown one in a folder, and a
        // nearer folder before a farther one.
        list << docs + QStringLiteral("/permissions.html") << docs + QStringLiteral("/permissions.md");
        if (!folder.cdUp()) {
            break;
        }
    }
    return list;
}

QUrl PermissionHelp::urlFor(const QString& section) const {
    for (const QString& candidate : candidates_) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
            // The fragment is set apart from the path, so a '#' in a folder name stays part of the
            // path.
            url.setFragment(section);
            return url;
        }
    }
    return {};
}

PermissionHelp::Opener PermissionHelp::desktopOpener() {
    return [](const QUrl& url, std::function<void()> failed) {
        // xdg-open says whether something opened the page (Qt's opener only
        // whether it could start one); the URL is one argument, no shell.
        auto* process = new QProcess();
        // The process has no parent, so it must delete itself. This handler does so for a process
        // that ran, and the one below for a process that never started, which emits no finished
        // signal.
        QObject::connect(process, &QProcess::finished, process,
                         [process, failed](int code, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || code != 0) {
                                 failed();
                             }
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, url, failed](QProcess::ProcessError error) {
                             // Other errors, such as a crash, are followed by finished, which
                             // reports the failure and deletes the process. Going on here would do
                             // both twice.
                             if (error != QProcess::FailedToStart) {
                                 return;
                             }
                             if (!QDesktopServices::openUrl(url)) {
                                 failed();
                             }
                             process->deleteLater();
                         });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    };
}

void PermissionHelp::open(const QString& section) {
    const QUrl url = urlFor(section);
    if (!url.isValid()) {
        showWindow(section);
        return;
    }
    // Each copy raises the count on the shared slot, so the window is not deleted while the
    // callback is still held.
    PermissionHelp self = *this;  // the window is shared; the help may be gone when xdg-open ends
    opener_(url, [self, section] { self.showWindow(section); });
}

// Goes back to null when the user closes the window, since closing deletes it and the QPointer
// notices.
QWidget* PermissionHelp::window() const { return window_->data(); }

void PermissionHelp::showWindow(const QString& section) const {
    // The slot is reached through the shared pointer, so this const method can fill it and all
    // copies see the new window.
    QPointer<QWidget>& window = *window_;
    const QUrl page = urlFor(section);
    if (window.isNull()) {
        window = new PermissionHelpWindow(page.isValid() ? page.toLocalFile() : QString());
    }
    // The cast holds because this method alone fills the slot, and only with a
    // PermissionHelpWindow. A window already open is switched to the new section.
    static_cast<PermissionHelpWindow*>(window.data())->showSection(section);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace lumenkey
