// A window opened from the tray menu paints on its own: the program in tray
// mode on an X server of the test's, its StatusNotifierItem registered with a
// watcher on a private bus, and the test as the panel that clicks the menu's
// settings item over com.canonical.dbusmenu. After the click nothing else
// reaches the program — no bus call, no key — so the window is drawn by the
// program's own loop or not at all; its pixels are read back from the server.
#include "app/tray/DbusMenuServer.h"
#include "platform/linux/SdBusHandles.h"
#include "tests/support/BusClient.h"
#include "tests/support/DbusMenuPanel.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

constexpr const char* kSettingsItem = "Current Background Settings...";

using Panel = lumenkey::testing::DbusMenuPanel;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct XcbClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The X server as the test reads it back: its top-level windows and their pixels.
class Screen {
public:
    explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    bool connected() const { return connection_ && xcb_connection_has_error(connection_.get()) == 0; }

    // How many colours the viewable top-level window whose name starts with
    // `title` shows (the toolkit may add the program's name); 0
    // while there is none. A window that was mapped but never drawn shows what
    // the server left there: one colour, or the root's two.
    size_t coloursOf(const std::string& title) {
        xcb_connection_t* c = connection_.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree) {
            return 0;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || nameOf(window).rfind(title, 0) != 0) {
                continue;
            }
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            if (!geometry || geometry->width == 0 || geometry->height == 0) {
                continue;
            }
            Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
                nullptr));
            if (!image) {
                continue;
            }
            const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
            const size_t count = static_cast<size_t>(xcb_get_image_data_length(image.get())) / sizeof(uint32_t);
            std::set<uint32_t> colours;
            for (size_t p = 0; p < count; ++p) {
                colours.insert(pixels[p] & 0xffffffu);
            }
            return colours.size();
        }
        return 0;
    }

private:
    std::string nameOf(xcb_window_t window) {
        xcb_connection_t* c = connection_.get();
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
        if (!name) {
            return {};
        }
        return std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<size_t>(xcb_get_property_value_length(name.get())));
    }

    std::unique_ptr<xcb_connection_t, XcbClose> connection_;
};

class MenuWindowPaintTest : public ::testing::Test {
protected:
    lumenkey::testing::TempDir temp_{"lumenkey-menu-window"};
    fs::path dir_ = temp_.path();
};

// The first window opened by a click in the menu, Qt loaded only then, is
// painted without anything else waking the program.
TEST_F(MenuWindowPaintTest, TheSettingsWindowOpenedByAMenuClickPaintsOnItsOwn) {
    lumenkey::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    lumenkey::testing::Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    std::unique_ptr<ProgramProcess> watcher;  // outlives the program
    std::vector<std::string> environment = onBus;
    environment.push_back("LUMENKEY_EMULATED_KEYBOARD=1");
    ProgramProcess app(LUMENKEY_BINARY, {}, dir_, dir_ / "app.log", x.display(), environment);
    // The lighting runs, then the panel comes: the status is logged only while
    // there is no tray.
    ASSERT_TRUE(app.waitForLine("Lumenkey: status: Running", 30.0)) << app.log();
    watcher = std::make_unique<ProgramProcess>(
        SYSTEM_PYTHON, std::vector<std::string>{"-m", "dbusmock", "-t", STATUS_NOTIFIER_WATCHER, "-l", "/dev/stdout"},
        dir_, dir_ / "watcher.log", std::string(), onBus);
    ASSERT_TRUE(watcher->waitForLine("RegisterStatusNotifierItem", 30.0, true)) << watcher->out() << app.log();

    Panel panel(bus.address());
    ASSERT_TRUE(panel.started());
    const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
    std::optional<int32_t> settings;
    ASSERT_TRUE(eventually([&] { return (settings = panel.itemId(service, kSettingsItem)).has_value(); }))
        << app.log();
    ASSERT_TRUE(panel.click(service, *settings)) << app.log();

    Screen screen(x.display());
    ASSERT_TRUE(screen.connected());
    size_t colours = 0;
    EXPECT_TRUE(eventually([&] { return (colours = screen.coloursOf("Background Settings")) > 8; }, 10.0))
        << colours << " colours in the window\n" << app.log();

    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

} // namespace
