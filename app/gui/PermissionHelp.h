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

    // What the two permission lines of the menu stand for on Linux (their tooltips).
    static constexpr const char* kAccessibilityMeaning =
        "On Linux: whether Lumenkey can hear key presses through the X display (the XInput2 extension). "
        "A Wayland session has none; key presses then come from the keyboard input devices alone.\n"
        "Run lumenkey --doctor in a terminal: it explains what is missing and how to fix it. "
        "Click to open the help page.";
    static constexpr const char* kInputMonitoringMeaning =
        "On Linux: whether key presses arrive from the keyboard input devices (/dev/input/event*), which "
        "takes read access to them (the udev rule, or the \"input\" group). It turns active with the first "
        "key press.\n"
        "Run lumenkey --doctor in a terminal: it explains what is missing and how to fix it. "
        "Click to open the help page.";

    // `candidates`: the files to try in order; empty: the installed and source copies.
    explicit PermissionHelp(QStringList candidates = {});

    // The page with the section as its fragment; invalid when no copy exists.
    QUrl urlFor(const QString& section) const;

    static QStringList defaultCandidates();

private:
    QStringList candidates_;
};

} // namespace lumenkey
