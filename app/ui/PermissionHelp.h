#pragma once

#include <QString>
#include <QUrl>

namespace lumenkey {

// Where the help page on key-capture access lives: the installed copy of
// docs/permissions.md (or its HTML) beside the binary or under the configured
// prefix, else the copy in the source tree the program was built from. The menu's permission lines open it at a section.
class PermissionHelp {
public:
    static constexpr const char* kAccessibility = "accessibility";
    static constexpr const char* kInputMonitoring = "input-monitoring";

    // `candidates`: the files to try in order; empty: the installed and source copies.
    explicit PermissionHelp(QStringList candidates = {});

    // The page with the section as its fragment; invalid when no copy exists.
    QUrl urlFor(const QString& section) const;

    static QStringList defaultCandidates();

private:
    QStringList candidates_;
};

} // namespace lumenkey
