#pragma once

#include "app/doctor/Doctor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// How the probes open device nodes. The real one calls open(2); tests stand a
// double here to play a user without access, which root (as tests often run)
// cannot be made into by file modes.
class NodeOpener {
public:
    virtual ~NodeOpener() = default;
    // A file descriptor, or -1 with errno set.
    virtual int open(const std::string& path, int flags) = 0;
};

class SystemNodeOpener final : public NodeOpener {
public:
    int open(const std::string& path, int flags) override;
};

struct DoctorEnvironment {
    NodeOpener* opener = nullptr;                     // nullptr: the system's
    std::optional<std::filesystem::path> settingsPath; // nullopt: the default location
    std::string xDisplay;                              // empty: $DISPLAY
    bool trayHost = false;                             // asked of the desktop by the caller
    // Where udev reads rules from; empty: the system's folders.
    std::vector<std::filesystem::path> udevRuleDirectories;
    // Folders where copies of the rules may lie to install from; empty: those
    // of the installed program's prefix (lib/udev/rules.d, share/lumenkey).
    std::vector<std::filesystem::path> udevRuleSourceDirectories;
};

// Whether this user can open a lit keyboard's lighting interface now: the best
// answer over the attached keyboards, and in `node` the node it is about. The
// node is opened and let go at once; nothing is sent to it. A node locked by
// another copy of this user's Lumenkey, as the kernel's lock table says, is
// driven by it; `holder` gets the pid of whoever holds the lock.
DoctorFacts::HidrawAccess probeKeyboardNode(NodeOpener& opener, std::string* node = nullptr, pid_t* holder = nullptr);

// The menu's note on the keyboard (deviceAccessNote), from the copy that may
// hold the keyboard itself: its own lock is Lumenkey's too.
std::string keyboardNodeNote(NodeOpener& opener);

// Looks at the machine without changing anything: no command is sent to the
// keyboard, and a node taken to test it is let go at once.
DoctorFacts gatherDoctorFacts(const DoctorEnvironment& environment);

} // namespace lumenkey
