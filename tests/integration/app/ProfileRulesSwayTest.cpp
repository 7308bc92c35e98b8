// The rules on sway (headless, as an unprivileged user, with waybar): two
// terminals of their own app ids focused in turn, the keyboard's frames
// following the profile of the application in front.

#include "app/bus/BusNames.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/WaylandDesktop.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::WaylandDesktop;

class ProfileRulesSwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desktop_.problem(), "");
        if (lumenkey::testing::findOnPath("foot").empty()) {
            GTEST_SKIP() << "foot is not installed";
        }
        ASSERT_FALSE(desktop_.swaySocket().empty()) << "sway made no IPC socket";
        app_ = desktop_.start(LUMENKEY_BINARY, {"--headless"}, "app.log",
                              {"LUMENKEY_EMULATED_KEYBOARD=1", "SWAYSOCK=" + desktop_.swaySocket()});
        ASSERT_TRUE(app_->waitForLine("Lumenkey: status: Running")) << app_->log();
    }
    void TearDown() override {
        terminals_.clear();
        if (app_) {
            kill(app_->pid(), SIGTERM);
            app_->wait();
        }
    }

    // lumenkeyctl on the desktop's bus, which must succeed; its output.
    std::string ctl(const std::vector<std::string>& args) {
        auto client = desktop_.start(LUMENKEYCTL_BINARY, args, "ctl.log");
        EXPECT_EQ(client->wait(), 0) << client->log() << app_->log();
        return client->out();
    }
    void terminal(const std::string& appId) {
        terminals_.push_back(
            desktop_.start(lumenkey::testing::findOnPath("foot"), {"--app-id=" + appId, "sleep", "600"}, appId + ".log"));
    }
    bool swaymsg(const std::string& command) {
        return desktop_.start(lumenkey::testing::findOnPath("swaymsg"), {"-s", desktop_.swaySocket(), command},
                              "swaymsg.log")
                   ->wait() == 0;
    }
    // Whether the emulated keyboard now shows every key dark, as read over
    // the program's bus.
    std::optional<bool> allDark() {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) {
            return std::nullopt;
        }
        std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, &sd_bus_flush_close_unref);
        sd_bus_set_address(bus.get(), desktop_.busAddress().c_str());
        sd_bus_set_bus_client(bus.get(), 1);
        if (sd_bus_start(bus.get()) < 0) {
            return std::nullopt;
        }
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus.get(), lumenkey::bus::kServiceName, lumenkey::bus::kObjectPath,
                                         lumenkey::bus::kEmulatorInterface, "Snapshot", &error, &reply, "");
        sd_bus_error_free(&error);
        if (r < 0) {
            return std::nullopt;
        }
        const char* mode = nullptr;
        const void* leds = nullptr;
        size_t size = 0;
        std::optional<bool> dark;
        if (sd_bus_message_read(reply, "s", &mode) >= 0 && sd_bus_message_read_array(reply, 'y', &leds, &size) >= 0 &&
            size > 0) {
            const auto* bytes = static_cast<const unsigned char*>(leds);
            dark = std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
        }
        sd_bus_message_unref(reply);
        return dark;
    }
    bool framesBecome(bool dark) {
        return eventually([&] { return allDark() == dark; }, 20.0);
    }

    WaylandDesktop desktop_;
    std::unique_ptr<ProgramProcess> app_;
    std::vector<std::unique_ptr<ProgramProcess>> terminals_;
};

TEST_F(ProfileRulesSwayTest, TheFramesFollowTheApplicationInFront) {
    ctl({"effect", "None"});
    ctl({"background", "off"});
    ctl({"profile", "save", "Dark"});
    ctl({"background", "solidColor"});
    ctl({"profile", "bind", "lumenkey.test.dark", "Dark"});
    ASSERT_TRUE(framesBecome(false)) << app_->log();

    terminal("lumenkey.test.dark");
    EXPECT_TRUE(framesBecome(true)) << "the rule's profile: every key dark\n" << app_->log();
    terminal("lumenkey.test.other");
    EXPECT_TRUE(framesBecome(false)) << "no rule: the setup from before\n" << app_->log();
    ASSERT_TRUE(swaymsg("[app_id=lumenkey.test.dark] focus"));
    EXPECT_TRUE(framesBecome(true)) << app_->log();
    ASSERT_TRUE(swaymsg("[app_id=lumenkey.test.other] focus"));
    EXPECT_TRUE(framesBecome(false)) << app_->log();
    EXPECT_EQ(ctl({"get", "backgroundType"}), "solidColor\n");
}

} // namespace
