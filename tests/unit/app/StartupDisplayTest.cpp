/*
 * Runs chooseStartupDisplay over a table of environments, with fake probes that give scripted
 * answers instead of contacting a display server. Each case compares three things: the display
 * chosen, which servers were asked and in what order, and the exact lines logged.
 */
#include "app/shell/StartupDisplay.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenkey {
namespace {

// Which display the tray mode hands to Qt, from the environment and what each
// server answered; fake probes record what was asked.
TEST(StartupDisplayTest, EachDisplayIsTriedAndTheUsableOnesGoToQt) {
    using A = DisplayAnswer;
    struct Case {
        const char* what;
        DisplayEnvironment environment;
        bool plugin;
        A wayland;
        A x11;
        StartupDisplay expected;
        std::vector<std::string> asked;
        std::vector<std::string> log;
    };
    // The first field is the platform the user chose, empty for no choice; the others name the
    // Wayland and the X display.
    const DisplayEnvironment both{"", "wayland-0", ":5"};
    // The platform text is a list that Qt tries from left to right, so "wayland;xcb" leaves X as a
    // second chance. Without the plugin the Wayland server is not asked at all. An interruption
    // ends the search at once: X is not asked although it would have answered, and no headless
    // line is logged.
    const Case cases[] = {
        {"both answer: Wayland first", both, true, A::answered, A::answered, {true, false, "wayland;xcb"},
         {"wayland wayland-0", "x11 :5"}, {}},
        {"no Wayland plugin", both, false, A::answered, A::answered, {true, false, "xcb"}, {"x11 :5"},
         {"Lumenkey: Qt's Wayland platform plugin is not installed (package qt6-wayland); not using Wayland "
          "display wayland-0",
          "Lumenkey: falling back to the display platform xcb"}},
        {"compositor gone", both, true, A::refused, A::answered, {true, false, "xcb"},
         {"wayland wayland-0", "x11 :5"},
         {"Lumenkey: cannot use Wayland display wayland-0 (cannot connect)",
          "Lumenkey: falling back to the display platform xcb"}},
        {"nothing answers", both, true, A::noAnswer, A::noAnswer, {false, false, ""},
         {"wayland wayland-0", "x11 :5"},
         {"Lumenkey: cannot use Wayland display wayland-0 (no answer within 4 s)",
          "Lumenkey: cannot use X display :5 (no answer within 4 s)", "Lumenkey: no display; running headless"}},
        {"a quit signal while Wayland is asked", both, true, A::interrupted, A::answered, {false, true, ""},
         {"wayland wayland-0"}, {}},
        {"the user's choice of platform", {"xcb", "wayland-0", ":5"}, true, A::answered, A::answered,
         {true, false, "xcb"}, {"x11 :5"}, {}},
        {"a platform that draws nowhere", {"offscreen", "", ":5"}, true, A::answered, A::answered,
         {false, false, ""}, {}, {"Lumenkey: no display; running headless"}},
        {"no display named", {"", "", ""}, true, A::answered, A::answered, {false, false, ""}, {},
         {"Lumenkey: no display; running headless"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        DisplayProbes probes;
        // The fakes hold references to this case and to `asked`, which both outlive the call
        // below.
        probes.waylandPluginInstalled = [&c] { return c.plugin; };
        probes.wayland = [&](const std::string& name) {
            asked.push_back("wayland " + name);
            return c.wayland;
        };
        probes.x11 = [&](const std::string& name) {
            asked.push_back("x11 " + name);
            return c.x11;
        };
        CapturingLogger logger;
        const StartupDisplay chosen = chooseStartupDisplay(c.environment, probes, logger);
        EXPECT_EQ(chosen.usable, c.expected.usable);
        EXPECT_EQ(chosen.interrupted, c.expected.interrupted);
        EXPECT_EQ(chosen.platform, c.expected.platform);
        // Compares the order as well as the names, so an extra question or X asked before Wayland
        // fails.
        EXPECT_EQ(asked, c.asked);
        // The whole log is compared: cases with an empty list require that nothing was said.
        EXPECT_EQ(logger.lines(), c.log);
    }
}

} // namespace
} // namespace lumenkey
