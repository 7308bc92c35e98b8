#pragma once

// A program of ours run as a process of its own by a test: its own
// XDG_CONFIG_HOME, its own display (or none), standard error to a log file and
// standard output beside it; killed and reaped if the test ends first.

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey::testing {

class ProgramProcess {
public:
    // `environment`: "NAME=value" entries that replace the inherited ones, and
    // "NAME" alone to leave NAME out. DISPLAY, WAYLAND_DISPLAY, XDG_CONFIG_HOME
    // and XDG_RUNTIME_DIR are never inherited; XDG_RUNTIME_DIR is
    // `config`/runtime unless `environment` names it. With a display, QT_QPA_PLATFORM is
    // xcb unless `environment` names it.
    ProgramProcess(const std::string& executable, const std::vector<std::string>& args,
                   const std::filesystem::path& config, const std::filesystem::path& log,
                   const std::string& display = {}, const std::vector<std::string>& environment = {});
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    std::string log() const;
    std::string out() const;

    // Waits (with a deadline) until the log (or standard output) holds `line`.
    bool waitForLine(const std::string& line, double seconds = 20.0, bool inOut = false) const;

    // The exit status, or -signal when a signal ended it.
    int wait() { return child_.wait(); }
    // Whether it has ended (then wait() returns at once), without waiting.
    bool ended() { return child_.ended(); }

private:
    ChildProcess child_;
    std::filesystem::path log_;
};

std::string readTextFile(const std::filesystem::path& path);

// A running child of `parent` whose name (the kernel's, at most 15
// characters) is `name`; -1 when there is none.
pid_t runningChild(pid_t parent, const std::string& name);
// Whether a process has ended: gone, or a zombie not reaped yet.
bool processEnded(pid_t pid);

} // namespace lumenkey::testing
