#pragma once

// A real desktop's panel on an X server of the test's own (Xvfb, 1280 x 800),
// on a session bus of its own, with a home and config folder of its own:
//   GNOME Shell (as the X11 window and compositing manager) with the
//     AppIndicator extension turned on for this home, logind played by
//     python3-dbusmock on a private system bus;
//   xfce4-panel with its notification-area plugin, under xfwm4;
//   lxqt-panel with its status-notifier plugin, under xfwm4;
//   KDE Plasma's plasmashell (its default panel along the bottom, with its
//   system tray; kded5 serves the watcher), under xfwm4.
// Each has a StatusNotifierWatcher and host of its own and draws the icons
// and menus itself, as on a user's desktop. The test sees what the panel
// draws by reading the X server's screen and works it as a user does, with
// the pointer and keys (xdotool).
//
// Everything is started by the constructor and waited for with a deadline:
// missing() names a package that is not installed (the test is skipped),
// problem() what did not come up and why.

#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey::testing {

class LogindMock;

enum class PanelKind { gnomeShell, xfce, lxqt, plasma };

// A rectangle of the screen, right and bottom inclusive.
struct ScreenBox {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    bool empty() const { return right < left || bottom < top; }
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
};

// The screen's pixels (0xRRGGBB), row by row.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    enum class Pixels { any, coloured };
    // The smallest box around the pixels inside `area` that differ in `other`
    // (only those strongly coloured, not a grey of a panel's theme or its
    // other icons, with Pixels::coloured).
    ScreenBox changedFrom(const ScreenImage& other, const ScreenBox& area, Pixels which = Pixels::any) const;
    // Whether `area` holds the same pixels in both.
    bool sameIn(const ScreenImage& other, const ScreenBox& area) const;
};

class X11PanelDesktop {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    explicit X11PanelDesktop(PanelKind kind);
    ~X11PanelDesktop();
    X11PanelDesktop(const X11PanelDesktop&) = delete;
    X11PanelDesktop& operator=(const X11PanelDesktop&) = delete;

    // "gnome-shell", "xfce4-panel", ...: what the test is about, for its messages.
    const char* name() const;
    const std::string& missing() const { return missing_; }
    const std::string& problem() const { return problem_; }

    const std::string& display() const { return x_.display(); }
    const std::string& busAddress() const { return bus_.address(); }

    // Where the panel shows tray icons (the clocks of GNOME Shell's and
    // Plasma's bars change by themselves, so they are left out).
    ScreenBox trayArea() const;
    // The screen but the panel's bar, where a menu the panel opens shows.
    ScreenBox menuArea() const;

    // Starts a program in this desktop: its display, bus, home, config folder
    // and XDG_CURRENT_DESKTOP; `environment` entries are added after.
    std::unique_ptr<ProgramProcess> start(const std::string& executable, const std::vector<std::string>& args,
                                          const std::string& logName,
                                          const std::vector<std::string>& environment = {}) const;

    // Ends the panel at once (SIGKILL), as a crash does, and starts it again;
    // false (problem() says why) when the new one has no tray host in time or
    // draws no bar.
    bool restartPanel();

    // The root window's pixels in `area` (a screen-sized image, black
    // elsewhere); empty when the server does not answer.
    ScreenImage grab(const ScreenBox& area = {0, 0, kWidth - 1, kHeight - 1}) const;
    // A grab taken once `area` has not changed for `still` (an animation ran
    // its course), or the last one after 10 s.
    ScreenImage grabStill(const ScreenBox& area,
                          std::chrono::milliseconds still = std::chrono::milliseconds(150)) const;
    // Runs xdotool with these arguments against the display; true on exit 0.
    bool xdotool(const std::vector<std::string>& arguments) const;
    // Whether a top-level window titled `title` is shown (mapped) on the display.
    bool showsWindowTitled(const std::string& title) const;

private:
    bool startPanel();

    PanelKind kind_;
    std::filesystem::path folder_;
    std::filesystem::path home_;
    std::string missing_;
    std::string problem_;
    Xvfb x_;
    SessionBus bus_;
    std::unique_ptr<SessionBus> systemBus_;
    std::unique_ptr<LogindMock> logind_;
    std::vector<std::unique_ptr<ProgramProcess>> services_;  // xfconfd, kded5, ...
    std::unique_ptr<ProgramProcess> windowManager_;
    std::unique_ptr<ProgramProcess> panel_;
};

} // namespace lumenkey::testing
