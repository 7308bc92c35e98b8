#include "app/settings/LoginItem.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path entry() const { return dir_ / "config" / "autostart" / "lumenkey.desktop"; }

    // The order of these three members matters: they are initialised as declared, `dir_` from
    // `temp_` and `configHome_` from `dir_`.
    lumenkey::testing::TempDir temp_{"lumenkey-login"};
    fs::path dir_ = temp_.path();
    lumenkey::testing::ScopedEnv configHome_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
};

TEST_F(LoginItemTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    LoginItem item("/opt/lumenkey/bin/lumenkey");
    EXPECT_EQ(item.entryPath(), entry().string());
    EXPECT_FALSE(item.isEnabled());

    std::ostringstream out;
    item.setEnabled(true, out);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(item.isEnabled());
    const std::string text = read(entry());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/lumenkey/bin/lumenkey\"\n"), std::string::npos);
    // No temporary file may remain beside the finished entry.
    EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

    item.setEnabled(false, out);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(item.isEnabled());
    // Switching off what is already off is not an error.
    item.setEnabled(false, out);
    EXPECT_EQ(out.str(), "");
}

TEST_F(LoginItemTest, AnEntryMarkedHiddenCountsAsOff) {
    LoginItem item("/usr/bin/lumenkey");
    fs::create_directories(entry().parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before isEnabled() reads it. The spaces around "=" are part of the case.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=lumenkey\nHidden = true\n";
    EXPECT_FALSE(item.isEnabled());
    // Only the [Desktop Entry] group decides: Hidden=true under an action's group leaves the entry
    // enabled.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=lumenkey\nHidden=false\n"
                              "[Desktop Action x]\nHidden=true\n";
    EXPECT_TRUE(item.isEnabled());

    // Registering replaces a hidden entry with a live one.
    std::ofstream(entry()) << "[Desktop Entry]\nHidden=true\n";
    std::ostringstream out;
    item.setEnabled(true, out);
    EXPECT_TRUE(item.isEnabled());
}

TEST_F(LoginItemTest, FailuresArePrintedAsOneLine) {
    LoginItem item("/usr/bin/lumenkey");
    fs::create_directories(dir_ / "config");
    // A regular file in the folder's place makes creating the entry fail even for root, whom
    // missing write permission would not stop.
    std::ofstream(dir_ / "config" / "autostart") << "a file where the folder belongs";
    std::ostringstream out;
    item.setEnabled(true, out);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.str().rfind("Launch at login error: ", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("autostart"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_FALSE(item.isEnabled());
}

TEST_F(LoginItemTest, RelativeOrEmptyConfigHomeFallsBackToHome) {
    const char* home = std::getenv("HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", dir_.c_str(), 1);
    for (const char* value : {"", "relative/config"}) {
        // Replaces the fixture's absolute path; the XDG rules have an empty or relative value
        // ignored, which leaves .config under HOME.
        setenv("XDG_CONFIG_HOME", value, 1);
        EXPECT_EQ(LoginItem("/usr/bin/lumenkey").entryPath(), (dir_ / ".config/autostart/lumenkey.desktop").string());
    }
    setenv("HOME", savedHome.c_str(), 1);
}

// Two layers of escaping add up. Quoting puts a backslash before $, " and \, then the desktop
// file's string rules double each backslash: $ gets two in front, and a single backslash becomes
// four. A percent sign is doubled because Exec reads % as the start of a field code.
TEST_F(LoginItemTest, ExecQuotesPathsThatNeedIt) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/home/a b/lumenkey", "Exec=\"/home/a b/lumenkey\""},
        {"/x/100%/lumenkey", "Exec=\"/x/100%%/lumenkey\""},
        {"/x/$HOME/lumenkey", "Exec=\"/x/\\\\$HOME/lumenkey\""},
        {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\""},
        {"/x/quo\"te", "Exec=\"/x/quo\\\\\"te\""},
    };
    for (const auto& c : cases) {
        const std::string text = LoginItem(c.path).desktopEntry();
        // The newlines on both sides make the match cover the whole line, so extra text after the
        // closing quote would fail.
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    }
}

} // namespace
} // namespace lumenkey
