// Every window of the windows' helper on a real X server at the desktop's scale and
// with the desktop's font, under a window manager (xfwm4, where installed):
// Xvfb at 96 dpi (1280 x 800) or 192 dpi (2560 x 1600, the same room at scale
// 2), as a desktop tells Qt through Xft.dpi; GNOME's font (Cantarell 11, as
// GNOME hands it to GTK and Qt's GTK theme takes it from there) or Qt's own
// default, as a desktop without a Qt 6 theme of its own (LXQt) gets. Each
// run takes one scale and one desktop from LUMENKEY_TEST_XFT_DPI and
// LUMENKEY_TEST_DESKTOP ("GNOME", or empty); ctest runs all four.
// A window fits when no scroll bar shows, no widget is squeezed below its
// minimum (a label below its text is a cut caption), and everything lies
// inside the window.
#include "tests/unit/app/AppTestSupport.h"

#include "app/gui/KeyColorsWindow.h"
#include "app/gui/PermissionHelp.h"
#include "app/gui/PermissionHelpWindow.h"
#include "app/gui/PreferencesView.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/SaveProfileWindow.h"
#include "app/profiles/ProfileService.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TempDir.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Xvfb.h"

#include <QAbstractScrollArea>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

// Last: its macros (None, Bool, ...) clash with Qt's names.
#include <X11/Xlib.h>

namespace lumenkey {
namespace {

int xftDpi() {
    const char* dpi = std::getenv("LUMENKEY_TEST_XFT_DPI");
    return dpi != nullptr ? std::atoi(dpi) : 96;
}

bool onGnome() {
    const char* desktop = std::getenv("LUMENKEY_TEST_DESKTOP");
    return desktop != nullptr && std::string(desktop) == "GNOME";
}

bool gnomeFontInstalled() { return QFontDatabase::families().contains(QStringLiteral("Cantarell")); }

// The X server with Xft.dpi in its resources, as a desktop puts it there, a
// window manager and the desktop's settings, for the whole test program: Qt
// reads them once, as the application starts.
class DesktopDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const int scale = xftDpi() / 96;
        x_ = std::make_unique<testing::Xvfb>(std::to_string(1280 * scale) + "x" + std::to_string(800 * scale) + "x24");
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
        Display* display = XOpenDisplay(x_->display().c_str());
        ASSERT_NE(display, nullptr);
        const std::string resources = "Xft.dpi:\t" + std::to_string(xftDpi()) + "\n";
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False),
                        XInternAtom(display, "STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
        XSync(display, False);
        setenv("DISPLAY", x_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        for (const char* overriding : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                                       "QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                       "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "GDK_SCALE"}) {
            unsetenv(overriding);
        }
        // GTK's settings of a home of the test's own: GNOME's font.
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        std::filesystem::create_directories(config_.path() / "gtk-3.0");
        std::ofstream(config_.path() / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-font-name=Cantarell 11\n";
        if (onGnome()) {
            setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        } else {
            unsetenv("XDG_CURRENT_DESKTOP");
        }
        // A window manager frames the windows, as on a desktop.
        const std::string xfwm4 = "/usr/bin/xfwm4";
        if (::access(xfwm4.c_str(), X_OK) == 0) {
            testing::ChildOptions options;
            options.standardOutput = "/dev/null";
            options.standardError = "/dev/null";
            windowManager_ = testing::ChildProcess({xfwm4, "--compositor=off"}, options);
            const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
            ASSERT_TRUE(testing::eventually([&] {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                const bool set = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                                    AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
                                 items == 1;
                if (data != nullptr) {
                    XFree(data);
                }
                return set;
            })) << "xfwm4 did not manage the screen";
        }
        XCloseDisplay(display);
        apptest::qtApp();
    }
    void TearDown() override {
        windowManager_.stop(SIGTERM);
        x_.reset();
    }

private:
    std::unique_ptr<testing::Xvfb> x_;
    testing::TempDir config_;
    testing::ChildProcess windowManager_;
};

const ::testing::Environment* const kDesktopDisplay = ::testing::AddGlobalTestEnvironment(new DesktopDisplay);

QString nameOf(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) {
        name += QLatin1Char(' ') + widget->objectName();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        name += QStringLiteral(" \"") + label->text().left(40) + QLatin1Char('"');
    } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        name += QStringLiteral(" \"") + box->title() + QLatin1Char('"');
    }
    return name;
}

QString sizeText(QSize size) { return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()); }

// What does not fit in `window`, one line each; empty when all does.
QStringList misfits(QWidget* window) {
    QStringList found;
    const QRect inside = window->rect();
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || widget->isWindow()) {
            continue;
        }
        if (const auto* bar = qobject_cast<QScrollBar*>(widget)) {
            const QWidget* area = bar->parentWidget() != nullptr ? bar->parentWidget()->parentWidget() : nullptr;
            found << QStringLiteral("a scroll bar shows in ") + (area != nullptr ? nameOf(area) : nameOf(bar));
            continue;
        }
        const QSize least = widget->minimumSizeHint();
        if (least.isValid() && (widget->width() < least.width() || widget->height() < least.height())) {
            found << nameOf(widget) + QStringLiteral(" squeezed to ") + sizeText(widget->size()) +
                         QStringLiteral(", needs ") + sizeText(least);
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && label->wordWrap() &&
                                                                   label->heightForWidth(label->width()) > label->height()) {
            found << nameOf(widget) + QStringLiteral(" cut: ") + QString::number(label->height()) +
                         QStringLiteral(" high, its text needs ") + QString::number(label->heightForWidth(label->width()));
        }
        const QRect where(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!inside.contains(where)) {
            found << nameOf(widget) + QStringLiteral(" outside the window: ") + sizeText(where.size()) +
                         QStringLiteral(" at ") + QString::number(where.x()) + QLatin1Char(',') +
                         QString::number(where.y()) + QStringLiteral(" in ") + sizeText(inside.size());
        }
    }
    return found;
}

// The window manager frames a window after it is shown, and Qt may fit it
// again then: what does not fit once that is done.
void expectFits(QWidget* window, const std::string& what) {
    ASSERT_NE(window, nullptr) << what;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << what;
    QStringList found;
    (void)QTest::qWaitFor([&] {
        found = misfits(window);
        return found.isEmpty();
    }, 2000);
    EXPECT_TRUE(found.isEmpty()) << what << " at " << xftDpi() << " dpi, window " << sizeText(window->size()).toStdString()
                                 << ":\n  " << found.join(QStringLiteral("\n  ")).toStdString();
}

TEST(WindowFitTest, TheDesktopsScaleAndFontReachedQt) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->size(), QSize(1280, 800)) << "the screen in the desktop's units";
    EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), xftDpi() / 96.0);
    if (onGnome() && gnomeFontInstalled()) {
        EXPECT_EQ(QApplication::font().family(), QStringLiteral("Cantarell"));
        EXPECT_EQ(QApplication::font().pointSize(), 11);
    }
}

// The real engine (for the preview) and profiles kept in a folder of the test's.
struct ProfilesRig {
    apptest::EngineRig engine;
    testing::TempDir folder;
    QtMainQueue queue;
    CapturingLogger logger;
    ProfileService profiles{engine.settings, ProfileFolder(folder.path() / "profiles"), queue, logger};
};

// Both sections and every mode, with the preview and the profiles' rules.
TEST(WindowFitTest, ThePreferencesWindowInEveryMode) {
    ProfilesRig rig;
    ASSERT_FALSE(rig.profiles.save("Browsing"));
    PreferencesWindowController controller({}, rig.engine.engine, &rig.profiles);
    const auto check = [&](const std::string& mode) {
        expectFits(controller.window(), mode);
        EXPECT_EQ(controller.view()->width(), PreferencesView::kSize) << mode;
    };
    apptest::showEveryMode(controller, rig.engine.settings, check);
}

TEST(WindowFitTest, TheKeyColorsWindow) {
    apptest::EngineRig rig;
    KeyColorsWindow window(rig.settings, rig.engine);
    window.show();
    expectFits(&window, "Key Colors");
}

TEST(WindowFitTest, TheHelpWindowAtEachSection) {
    for (const char* section : {PermissionHelp::kAccessibility, PermissionHelp::kInputMonitoring}) {
        PermissionHelpWindow window(QStringLiteral("/usr/share/doc/lumenkey/permissions.html"));
        window.showSection(QString::fromLatin1(section));
        window.show();
        expectFits(&window, section);
    }
}

// Empty, a name a profile has (the note offers replacing it), and one that
// cannot be a name (the note says why).
TEST(WindowFitTest, TheSaveProfileWindowWithEachNote) {
    ProfilesRig rig;
    ASSERT_FALSE(rig.profiles.save("Work"));
    SaveProfileWindow window(rig.profiles);
    window.showAgain();
    auto* name = window.findChild<QLineEdit*>(QStringLiteral("profileName"));
    ASSERT_NE(name, nullptr);
    for (const char* typed : {"", "Work", "../etc"}) {
        name->setText(QString::fromLatin1(typed));
        expectFits(&window, std::string("named \"") + typed + "\"");
    }
}

} // namespace
} // namespace lumenkey
