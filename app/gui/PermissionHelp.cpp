#include "app/gui/PermissionHelp.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace lumenkey {

PermissionHelp::PermissionHelp(QStringList candidates)
    : candidates_(candidates.isEmpty() ? defaultCandidates() : std::move(candidates)) {}

QStringList PermissionHelp::defaultCandidates() {
    QStringList list;
    if (QCoreApplication::instance() != nullptr) {
        const QString besideBinary = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/lumenkey");
        list << besideBinary + QStringLiteral("/permissions.html") << besideBinary + QStringLiteral("/permissions.md");
    }
#ifdef LUMENKEY_INSTALLED_DOCDIR
    list << QStringLiteral(LUMENKEY_INSTALLED_DOCDIR "/permissions.html")
         << QStringLiteral(LUMENKEY_INSTALLED_DOCDIR "/permissions.md");
#endif
#ifdef LUMENKEY_SOURCE_DIR
    list << QStringLiteral(LUMENKEY_SOURCE_DIR "/docs/permissions.md");
#endif
    return list;
}

QUrl PermissionHelp::urlFor(const QString& section) const {
    for (const QString& candidate : candidates_) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
            url.setFragment(section);
            return url;
        }
    }
    return {};
}

} // namespace lumenkey
