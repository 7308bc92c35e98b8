// The tray icon without Qt on X servers of the test's own: docked by trayer
// (tests/support/XEmbedPanel) and by the smallest tray host (fake_tray_host,
// no visual with alpha), clicked and hovered with xdotool, drawn without X
// errors, and outliving its X server.
#include "app/tray/XEmbedTrayIcon.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XEmbedPanel.h"
#include "tests/support/Xvfb.h"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lumenkey::EffectEngine;
using lumenkey::PollEventLoop;
using lumenkey::SystemClock;
using lumenkey::trayPicture;
using lumenkey::XEmbedTrayIcon;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::TempDir;
using lumenkey::testing::XEmbedPanel;
using lumenkey::testing::Xvfb;

constexpr double kSeconds = 20.0;

struct XErrorSeen {
    Display* connection = nullptr;
    int code = 0;
};

// Every X error any connection of this process is sent (the icon's own passes
// on every error but a vanished window's).
std::vector<XErrorSeen>& xErrorsSeen() {
    static std::vector<XErrorSeen> errors;
    return errors;
}

int recordXError(Display* connection, XErrorEvent* error) {
    xErrorsSeen().push_back({connection, error->error_code});
    return 0;
}

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TestDisplay = std::unique_ptr<Display, DisplayClose>;

struct Point {
    int x = 0;
    int y = 0;
};

class XEmbedTrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        xErrorsSeen().clear();
        XSetErrorHandler(recordXError);
        view_.reset(XOpenDisplay(xvfb_.display().c_str()));
        ASSERT_NE(view_, nullptr);
    }

    lumenkey::linux_platform::XcbConnection connection() const {
        return lumenkey::linux_platform::connectXcbWithin(xvfb_.display(), 4.0).connection;
    }

    std::unique_ptr<XEmbedTrayIcon> makeIcon() {
        XEmbedTrayIcon::Handlers handlers;
        handlers.activated = [this](int x, int y) { activated_ = Point{x, y}; };
        handlers.contextMenu = [this](int x, int y) { contextMenu_ = Point{x, y}; };
        handlers.hovered = [this](int x, int y) { hovered_ = Point{x, y}; };
        handlers.left = [this] { ++leaves_; };
        return std::make_unique<XEmbedTrayIcon>(loop_, connection(), std::move(handlers));
    }

    std::unique_ptr<XEmbedPanel> startTrayer() {
        auto panel = std::make_unique<XEmbedPanel>(xvfb_.display(), folder_.path());
        return panel;
    }

    std::unique_ptr<ProgramProcess> startFakeHost() {
        auto host = std::make_unique<ProgramProcess>(FAKE_TRAY_HOST, std::vector<std::string>{}, folder_.path(),
                                                     folder_.path() / "fake_tray_host.log", xvfb_.display());
        if (!host->waitForLine("ready", kSeconds, true)) {
            ADD_FAILURE() << "the fake tray host did not start: " << host->log();
        }
        return host;
    }

    bool runUntil(const std::function<bool()>& done) { return loop_.runUntil(done, kSeconds); }

    // The error codes sent to the icon's connection (not the test's own, whose
    // reading of a window not yet sized may be refused).
    std::vector<int> iconXErrors() const {
        std::vector<int> codes;
        for (const XErrorSeen& error : xErrorsSeen()) {
            if (error.connection != view_.get()) {
                codes.push_back(error.code);
            }
        }
        return codes;
    }

    // Where the pointer is on the root window. The tray host may still move the
    // icon after xdotool placed the pointer over it; the pointer stays put.
    Point pointerOnRoot() const {
        Point root;
        Window rootWindow = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        XQueryPointer(view_.get(), DefaultRootWindow(view_.get()), &rootWindow, &child, &root.x, &root.y, &x, &y,
                      &mask);
        return root;
    }

    // The pixel at (x, y) of `window` as the server holds it now.
    std::optional<unsigned long> pixelOf(unsigned long window, int x, int y) const {
        XImage* image = XGetImage(view_.get(), window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return std::nullopt;
        }
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    }

    Xvfb xvfb_;
    TempDir folder_{"lumenkey-xembed-icon"};
    TestDisplay view_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    std::optional<Point> activated_;
    std::optional<Point> contextMenu_;
    std::optional<Point> hovered_;
    int leaves_ = 0;
};

bool whitish(unsigned long pixel) {
    return ((pixel >> 16) & 0xff) >= 0xe0 && ((pixel >> 8) & 0xff) >= 0xe0 && (pixel & 0xff) >= 0xe0;
}

TEST_F(XEmbedTrayIconTest, DocksIntoTrayerAndPassesClicksWithRootCoordinates) {
    auto panel = startTrayer();
    ASSERT_EQ(panel->problem(), "");
    auto icon = makeIcon();
    ASSERT_TRUE(runUntil([&] { return icon->docked() && panel->holdsWindowOf(getpid()); }));

    struct Click {
        const char* button;
        std::optional<Point>* reached;
    };
    for (const Click& click : {Click{"1", &activated_}, Click{"3", &contextMenu_}}) {
        SCOPED_TRACE(click.button);
        const std::string window = std::to_string(icon->window());
        ASSERT_TRUE(xvfb_.run({"xdotool", "mousemove", "--window", window, "3", "4", "click", click.button}));
        ASSERT_TRUE(runUntil([&] { return (*click.reached).has_value(); }));
        const Point expected = pointerOnRoot();
        EXPECT_EQ((*click.reached)->x, expected.x);
        EXPECT_EQ((*click.reached)->y, expected.y);
    }
}

TEST_F(XEmbedTrayIconTest, SaysWhenThePointerRestsOnItAndWhenItLeaves) {
    auto panel = startTrayer();
    ASSERT_EQ(panel->problem(), "");
    auto icon = makeIcon();
    ASSERT_TRUE(runUntil([&] { return icon->docked(); }));
    ASSERT_TRUE(xvfb_.run({"xdotool", "mousemove", "--window", std::to_string(icon->window()), "2", "2"}));
    ASSERT_TRUE(runUntil([&] { return hovered_.has_value(); }));
    const Point expected = pointerOnRoot();
    EXPECT_EQ(hovered_->x, expected.x);
    EXPECT_EQ(hovered_->y, expected.y);
    EXPECT_EQ(leaves_, 0);
    ASSERT_TRUE(xvfb_.run({"xdotool", "mousemove", "300", "230"}));
    EXPECT_TRUE(runUntil([&] { return leaves_ == 1; }));
}

TEST_F(XEmbedTrayIconTest, DocksIntoATrayThatStartsLater) {
    auto icon = makeIcon();
    loop_.runOnce(0.1);
    EXPECT_FALSE(icon->docked());
    auto panel = startTrayer();
    ASSERT_EQ(panel->problem(), "");
    EXPECT_TRUE(runUntil([&] { return icon->docked() && panel->holdsWindowOf(getpid()); }));
}

TEST_F(XEmbedTrayIconTest, DocksAgainWhenTheTrayHostIsReplaced) {
    auto host = startFakeHost();
    auto icon = makeIcon();
    ASSERT_TRUE(runUntil([&] { return icon->docked(); }));
    host.reset();  // killed: its window goes, and ours, never saved, with it
    ASSERT_TRUE(runUntil([&] { return !icon->docked(); }));
    auto panel = startTrayer();
    ASSERT_EQ(panel->problem(), "");
    EXPECT_TRUE(runUntil([&] { return icon->docked() && panel->holdsWindowOf(getpid()); }));
    EXPECT_EQ(iconXErrors(), std::vector<int>{});
}

// Drawn in either kind of tray: with the host's visual with alpha, or over the
// panel (ParentRelative) through a mask, the clear corners showing the panel.
TEST_F(XEmbedTrayIconTest, DrawsThePictureWithoutXErrors) {
    struct HostCase {
        const char* name;
        bool trayer;
    };
    for (const HostCase& hostCase : {HostCase{"fake_tray_host", false}, HostCase{"trayer", true}}) {
        SCOPED_TRACE(hostCase.name);
        std::unique_ptr<XEmbedPanel> panel;
        std::unique_ptr<ProgramProcess> host;
        if (hostCase.trayer) {
            panel = startTrayer();
            ASSERT_EQ(panel->problem(), "");
        } else {
            host = startFakeHost();
        }
        auto icon = makeIcon();
        ASSERT_TRUE(runUntil([&] { return icon->docked(); }));
        for (auto state : {EffectEngine::State::stopped, EffectEngine::State::waitingForDevice,
                           EffectEngine::State::running}) {
            icon->setPicture(trayPicture(state, false));
        }
        // The running picture's middle is its white light (the picture is
        // centred in the window the host sized).
        XWindowAttributes attributes{};
        ASSERT_TRUE(runUntil([&] {
            if (XGetWindowAttributes(view_.get(), icon->window(), &attributes) == 0) {
                return false;
            }
            const int edge = std::min(attributes.width, attributes.height);
            const int middleX = attributes.width / 2;
            const int middleY = (attributes.height - edge) / 2 + edge * 2 / 5;
            const auto pixel = pixelOf(icon->window(), middleX, middleY);
            return pixel && whitish(*pixel);
        })) << attributes.width << "x" << attributes.height;
        if (!hostCase.trayer) {
            EXPECT_EQ(attributes.depth, DefaultDepth(view_.get(), DefaultScreen(view_.get())));
            EXPECT_EQ(pixelOf(icon->window(), 0, 0).value_or(0) & 0xffffff, 0x303030u) << "the panel's grey";
        } else if (attributes.depth == 32) {
            EXPECT_EQ(pixelOf(icon->window(), 0, 0).value_or(1) >> 24, 0u) << "clear";
        }
        // What the server answered the drawing with has reached the icon's queue.
        loop_.runOnce(0.2);
        EXPECT_EQ(iconXErrors(), std::vector<int>{});
        EXPECT_EQ(icon->xErrors(), 0u) << "what its own connection was sent";
        icon.reset();
        XSync(view_.get(), False);
    }
}

TEST_F(XEmbedTrayIconTest, OutlivesItsXServer) {
    auto host = startFakeHost();
    auto icon = makeIcon();
    icon->setPicture(trayPicture(EffectEngine::State::running, true));
    ASSERT_TRUE(runUntil([&] { return icon->docked(); }));
    host.reset();
    view_.reset();
    xvfb_.kill();
    // Drawn into the broken connection before the icon has read of its end.
    icon->setPicture(trayPicture(EffectEngine::State::stopped, true));
    ASSERT_TRUE(runUntil([&] { return !icon->docked() && icon->window() == 0; }));
    icon->setPicture(trayPicture(EffectEngine::State::running, false));
    bool ran = false;
    loop_.post([&] { ran = true; });
    EXPECT_TRUE(runUntil([&] { return ran; }));
    EXPECT_EQ(activated_.has_value() || contextMenu_.has_value() || hovered_.has_value(), false);
    icon.reset();
    // The loop no longer watches the connection.
    EXPECT_EQ(loop_.runOnce(0), 0);
}

} // namespace
