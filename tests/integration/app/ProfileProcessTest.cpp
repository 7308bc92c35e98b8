// Profiles on the running program: saved, listed, used, renamed and deleted
// with lumenkeyctl over a bus of the test's own, a file copied into the folder
// and a broken one, the rules by application, the settings file after a
// profile was used, and the change signal of the one in use.
#include "app/bus/BusNames.h"
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeWindowManager.h"
#include "tests/support/Xvfb.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

class ProfileProcessTest : public lumenkey::testing::BusProcessTest {
protected:
    // The X display the program runs on; none here.
    virtual std::string display() const { return {}; }

    void SetUp() override {
        BusProcessTest::SetUp();
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                                    dir_ / "program.log", display(),
                                                    std::vector<std::string>{"LUMENKEY_EMULATED_KEYBOARD=1"});
        ASSERT_TRUE(program_->waitForLine("Lumenkey: status: Running")) << program_->log();
        ASSERT_TRUE(eventually([&] { return nameOwnerPid() == program_->pid(); })) << program_->log();
    }
    void TearDown() override {
        if (program_) {
            kill(program_->pid(), SIGTERM);
            program_->wait();
        }
        BusProcessTest::TearDown();
    }

    // lumenkeyctl, which must succeed; its output.
    std::string ok(const std::vector<std::string>& args) {
        const CtlResult result = ctl(args);
        EXPECT_EQ(result.status, 0) << result.err << program_->log();
        return result.out;
    }
    fs::path profilesFolder() const { return dir_ / "lumenkey" / "profiles"; }

    std::unique_ptr<ProgramProcess> program_;
};

TEST_F(ProfileProcessTest, SetupsAreKeptListedUsedAndSwitchedInTurn) {
    ok({"background", "solidColor"});
    ok({"effect", "Centipede"});
    ok({"set", "rippleSpeed", "33"});
    EXPECT_EQ(ok({"profile"}), "no profiles saved (lumenkeyctl profile save NAME keeps the current lighting)\n");
    ok({"profile", "save", "Gaming"});
    EXPECT_EQ(ok({"profile", "list"}), "* Gaming\n");
    EXPECT_NE(ok({"status"}).find("profile: Gaming\n"), std::string::npos);

    ok({"background", "gradient"});
    EXPECT_EQ(ok({"profile"}), "  Gaming\n") << "a setting changed: no profile is in use";
    ok({"profile", "save", "Late", "Night"});
    EXPECT_EQ(ok({"profile"}), "  Gaming\n* Late Night\n");

    ok({"profile", "use", "Gaming"});
    EXPECT_EQ(ok({"get", "backgroundType"}), "solidColor\n");
    EXPECT_EQ(ok({"get", "effectType"}), "Centipede\n");
    EXPECT_EQ(ok({"get", "rippleSpeed"}), "33\n");
    ok({"profile", "next"});
    EXPECT_EQ(ok({"get", "backgroundType"}), "gradient\n");
    ok({"profile", "next"});
    EXPECT_EQ(ok({"profile"}), "* Gaming\n  Late Night\n") << "after the last comes the first";

    ok({"profile", "rename", "Gaming", "Play"});
    ok({"profile", "delete", "Late Night"});
    EXPECT_EQ(ok({"profile"}), "* Play\n");
    EXPECT_TRUE(fs::exists(profilesFolder() / "Play.json"));

    // The settings file holds the values of the profile used, for the next start.
    ok({"quit"});
    EXPECT_EQ(program_->wait(), 0) << program_->log();
    program_.reset();
    std::ifstream file(settingsFile());
    const auto settings = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("backgroundType", ""), "solidColor");
    EXPECT_EQ(settings.value("rippleSpeed", 0.0), 33.0);
}

TEST_F(ProfileProcessTest, ACallThatFailsSaysWhyAndChangesNothing) {
    ok({"profile", "save", "Work"});
    ok({"set", "rippleSpeed", "44"});
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"profile", "use", "Nope"}, "No profile named \"Nope\""},
        {{"profile", "delete", "Nope"}, "No profile named \"Nope\""},
        {{"profile", "save", ".hidden"}, "cannot start with \".\""},
        {{"profile", "save", "a/b"}, "cannot hold \"/\""},
        {{"profile", "rename", "Work", "Work/2"}, "cannot hold \"/\""},
        {{"profile", "unbind", "firefox"}, "No rule for the application \"firefox\""},
    };
    for (const auto& c : cases) {
        const CtlResult result = ctl(c.args);
        EXPECT_EQ(result.status, 1) << c.args[1];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(ctl({"profile", "bogus"}).status, 2);
    EXPECT_EQ(ctl({"profile", "rename", "Work"}).status, 2);
    EXPECT_EQ(ok({"get", "rippleSpeed"}), "44\n");
    EXPECT_EQ(ok({"profile"}), "  Work\n");
}

TEST_F(ProfileProcessTest, FilesCopiedInAppearAndABrokenOneIsNeverUsed) {
    fs::create_directories(profilesFolder());
    std::ofstream(profilesFolder() / "Shared.json") << R"({"backgroundType": "breathingColor", "bgSolidRed": 0.9})";
    std::ofstream(profilesFolder() / "Typo.json") << R"({"backgroundType": "off",})";
    ASSERT_TRUE(eventually([&] {
        return ctl({"profile"}).out ==
               "  Shared\n  Typo (broken: its file does not parse; not used until saved again)\n";
    })) << ctl({"profile"}).out;
    ok({"profile", "use", "Shared"});
    EXPECT_EQ(ok({"get", "backgroundType"}), "breathingColor\n");
    const CtlResult broken = ctl({"profile", "use", "Typo"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(ok({"get", "backgroundType"}), "breathingColor\n");
    std::ifstream typo(profilesFolder() / "Typo.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(typo), {}), R"({"backgroundType": "off",})")
        << "a broken profile is never written over";
}

TEST_F(ProfileProcessTest, RulesAreBoundListedAndUnbound) {
    ok({"profile", "save", "Browsing"});
    ok({"profile", "bind", "firefox", "Browsing"});
    ok({"profile", "bind", "org.gnome.Calculator", "Browsing"});
    ok({"profile", "bind", "Firefox", "Browsing"});  // the same application: its rule is replaced
    EXPECT_EQ(ok({"profile", "rules"}), "Firefox\tBrowsing\norg.gnome.Calculator\tBrowsing\n");
    ok({"profile", "unbind", "FIREFOX"});
    EXPECT_EQ(ok({"profile", "rules"}), "org.gnome.Calculator\tBrowsing\n");
}

// The change signal of ActiveProfile, as a panel or script would follow it.
TEST_F(ProfileProcessTest, TheProfileInUseIsSignalled) {
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, &sd_bus_flush_close_unref);
    sd_bus_set_address(bus.get(), bus_.address().c_str());
    sd_bus_set_bus_client(bus.get(), 1);
    ASSERT_GE(sd_bus_start(bus.get()), 0);
    std::vector<std::string> seen;
    const std::string rule = std::string("type='signal',interface='org.freedesktop.DBus.Properties',path='") +
                             lumenkey::bus::kObjectPath + "',member='PropertiesChanged'";
    ASSERT_GE(sd_bus_add_match(
                  bus.get(), nullptr, rule.c_str(),
                  [](sd_bus_message* message, void* userdata, sd_bus_error*) {
                      const char* interface = nullptr;
                      if (sd_bus_message_read(message, "s", &interface) < 0 ||
                          sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
                          return 0;
                      }
                      while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
                          const char* name = nullptr;
                          sd_bus_message_read(message, "s", &name);
                          if (std::string_view(name) == "ActiveProfile") {
                              const char* value = nullptr;
                              sd_bus_message_read(message, "v", "s", &value);
                              static_cast<std::vector<std::string>*>(userdata)->push_back(value);
                          } else {
                              sd_bus_message_skip(message, "v");
                          }
                          sd_bus_message_exit_container(message);
                      }
                      return 0;
                  },
                  &seen),
              0);
    auto waitFor = [&](const std::string& value) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            while (sd_bus_process(bus.get(), nullptr) > 0) {
            }
            if (!seen.empty() && seen.back() == value) {
                return true;
            }
            sd_bus_wait(bus.get(), 100000);
        }
        return false;
    };
    ok({"profile", "save", "Work"});
    EXPECT_TRUE(waitFor("Work"));
    ok({"set", "rippleSpeed", "25"});
    EXPECT_TRUE(waitFor(""));
    ok({"profile", "use", "Work"});
    EXPECT_TRUE(waitFor("Work"));
}

// The rules on an X11 session: the window manager names the active window,
// the program puts the rule's profile in use and brings the setup from before
// back for an application without a rule.
class ProfileRulesOnX11Test : public ProfileProcessTest {
protected:
    std::string display() const override { return x_.display(); }
    void SetUp() override {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        manager_ = std::make_unique<lumenkey::testing::FakeWindowManager>(x_.display());
        ProfileProcessTest::SetUp();
    }
    bool effectBecomes(const std::string& name) {
        return eventually([&] { return ctl({"get", "effectType"}).out == name + "\n"; }, 10.0);
    }
    bool backgroundBecomes(const std::string& name) {
        return eventually([&] { return ctl({"get", "backgroundType"}).out == name + "\n"; }, 10.0);
    }

    lumenkey::testing::Xvfb x_;
    std::unique_ptr<lumenkey::testing::FakeWindowManager> manager_;
};

TEST_F(ProfileRulesOnX11Test, TheWindowInFrontPicksItsProfile) {
    const auto browser = manager_->window("Navigator", "firefox");
    const auto terminal = manager_->window("xterm", "XTerm");
    const auto editor = manager_->window("code", "Code");
    manager_->activate(terminal);
    ok({"background", "solidColor"});
    ok({"profile", "save", "Browsing"});
    ok({"effect", "None"});
    ok({"profile", "save", "Work"});
    ok({"effect", "Ripple"});
    ok({"background", "gradient"});
    ok({"profile", "bind", "Firefox", "Browsing"});
    ok({"profile", "bind", "code", "Work"});

    manager_->activate(browser);
    EXPECT_TRUE(backgroundBecomes("solidColor")) << program_->log();
    EXPECT_TRUE(program_->waitForLine("Lumenkey: profiles: Navigator is in front: using the profile \"Browsing\""))
        << program_->log();
    manager_->activate(terminal);
    EXPECT_TRUE(backgroundBecomes("gradient")) << "the setup from before comes back\n" << program_->log();

    // A change the user makes while the rule holds ends the hold.
    manager_->activate(browser);
    ASSERT_TRUE(backgroundBecomes("solidColor")) << program_->log();
    ok({"effect", "Centipede"});
    manager_->activate(editor);
    EXPECT_TRUE(effectBecomes("None")) << program_->log();
    manager_->activate(terminal);
    EXPECT_TRUE(effectBecomes("Centipede")) << "the user's setup, kept aside anew\n" << program_->log();
    // Once the rule is gone, the focus picks nothing.
    ok({"profile", "unbind", "firefox"});
    ok({"background", "breathingColor"});
    manager_->activate(browser);
    manager_->activate(terminal);
    EXPECT_EQ(ok({"get", "backgroundType"}), "breathingColor\n");
}

} // namespace
