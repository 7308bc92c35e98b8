// The help on key-capture access: the page opened by the desktop, or the
// program's own window when nothing opens it (offscreen Qt).
#include "AppTestSupport.h"

#include "app/doctor/Doctor.h"
#include "app/doctor/KeyPressAccess.h"
#include "app/gui/PermissionHelp.h"
#include "app/gui/PermissionHelpWindow.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace lumenkey {
namespace {

class PermissionHelpTest : public ::testing::Test {
protected:
    PermissionHelpTest() {
        apptest::qtApp();
        helpPage_ = folder_.filePath(QStringLiteral("permissions.md"));
        std::ofstream(helpPage_.toStdString()) << "# help\n";
    }

    QTemporaryDir folder_;
    QString helpPage_;
};

TEST_F(PermissionHelpTest, OpensThePageAtTheSection) {
    std::vector<QUrl> opened;
    PermissionHelp help({helpPage_}, [&](const QUrl& url, std::function<void()>) { opened.push_back(url); });
    help.open(QString::fromLatin1(PermissionHelp::kAccessibility));
    help.open(QString::fromLatin1(PermissionHelp::kInputMonitoring));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(helpPage_).resolved(QUrl(QStringLiteral("#accessibility"))));
    EXPECT_EQ(opened[1].fragment(), QStringLiteral("input-monitoring"));
    EXPECT_EQ(opened[1].toLocalFile(), helpPage_);
    EXPECT_EQ(help.window(), nullptr);
}

// Without a desktop that opens the page, the program's own window explains and
// lists the commands to copy.
TEST_F(PermissionHelpTest, FallsBackToItsOwnWindowWhenNothingOpensThePage) {
    struct Case {
        const char* name;
        QStringList pages;
        bool openerFails;
        bool windowShown;
    };
    const Case cases[] = {
        {"page opened by the desktop", {helpPage_}, false, false},
        {"nothing opens the page", {helpPage_}, true, true},
        {"no page installed", {folder_.filePath(QStringLiteral("missing.md"))}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int opened = 0;
        PermissionHelp help(c.pages, [&](const QUrl&, std::function<void()> failed) {
            ++opened;
            if (c.openerFails) {
                failed();
            }
        });
        help.open(QString::fromLatin1(PermissionHelp::kAccessibility));
        EXPECT_EQ(help.window() != nullptr, c.windowShown);
        if (auto* window = qobject_cast<PermissionHelpWindow*>(help.window())) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->commands().contains(QString::fromUtf8(kKeyPressAccessEnable)));
            EXPECT_TRUE(window->commands().contains(QString::fromUtf8(kInputGroupJoin)));
            EXPECT_TRUE(window->commands().contains(QStringLiteral("lumenkey --doctor")));
            // The same window for a second click.
            help.open(QString::fromLatin1(PermissionHelp::kInputMonitoring));
            EXPECT_EQ(help.window(), window);
        }
    }
}

} // namespace
} // namespace lumenkey
