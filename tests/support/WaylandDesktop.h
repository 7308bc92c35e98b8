#pragma once

// A Wayland desktop of a test's own: sway in headless mode with waybar as its
// panel, waybar showing nothing but its tray (a StatusNotifierItem host with its
// own watcher), on a session bus and in a runtime folder of their own. Sway
// refuses to run as root, so when the test runs as root the compositor, the
// panel, the bus and the programs the test starts in this desktop all run as
// "nobody"; as any other user they run as that user. The test itself talks to
// the desktop's bus from outside.
//
// Everything is started by the constructor, in order, each part waited for
// with a deadline: problem() then says which part did not come up and why.

#include "tests/support/ProgramProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey::testing {

class WaylandDesktop {
public:
    WaylandDesktop();
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Empty when the bus, sway and waybar all came up; else what did not, with
    // the end of its log.
    const std::string& problem() const { return problem_; }

    // The desktop's folder: its runtime folder (XDG_RUNTIME_DIR) is inside, and
    // the config folder (XDG_CONFIG_HOME) that programs started here get.
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& configHome() const { return config_; }
    // "unix:path=..." of the desktop's session bus.
    const std::string& busAddress() const { return busAddress_; }
    // The compositor's socket name, as WAYLAND_DISPLAY takes it.
    const std::string& waylandDisplay() const { return waylandDisplay_; }

    // "NAME=value" entries that put a program in this desktop: its runtime
    // folder, Wayland display, session bus and config folder; no X display.
    std::vector<std::string> environment() const;

    // Starts a program in this desktop as the desktop's user, standard error to
    // `logName` in the desktop's folder. `environment` entries are added after
    // (and win over) the desktop's own; "NAME" alone leaves NAME out. A program
    // that user cannot reach where it is (a checkout in a folder only root may
    // enter) runs from a copy in the desktop's folder, with what lies beside
    // it in a build: its windows' helper and ../share. It runs in the desktop's folder.
    std::unique_ptr<ProgramProcess> start(const std::string& executable, const std::vector<std::string>& args,
                                          const std::string& logName,
                                          const std::vector<std::string>& environment = {}) const;

    // The path of sway's IPC socket (SWAYSOCK), or empty.
    std::string swaySocket() const;

    pid_t compositorPid() const;
    pid_t panelPid() const;
    // Stops (SIGSTOP) and resumes (SIGCONT) the panel: its bus names stay, and
    // calls to them wait unanswered meanwhile.
    void stopPanel() const;
    void resumePanel() const;
    // Ends the panel at once (SIGKILL), as a crash does, and starts it again;
    // false (problem() says why) when the new one registers no host in time.
    bool restartPanel();
    // Ends the compositor at once (SIGKILL), as a crash does.
    void killCompositor();

    // Asked of the watcher (waybar) over the desktop's bus; empty or false when
    // it does not answer within a second.
    bool hostRegistered() const;
    std::vector<std::string> registeredItems() const;

private:
    // `executable`, or the copy the desktop's user can run (see start).
    std::string runnable(const std::string& executable) const;
    bool startBus();
    bool startCompositor();
    bool startPanel();

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path config_;
    std::string busAddress_;
    std::string waylandDisplay_;
    std::string problem_;
    std::unique_ptr<ProgramProcess> bus_;
    std::unique_ptr<ProgramProcess> compositor_;
    std::unique_ptr<ProgramProcess> panel_;
};

// The command prefix that runs a program as the desktop's user: setpriv to
// "nobody" when this process is root, else nothing.
std::vector<std::string> asDesktopUser();

// The full path of `program` found on PATH, or empty.
std::string findOnPath(const std::string& program);

} // namespace lumenkey::testing
