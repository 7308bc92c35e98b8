// What the program serves its windows' helper, on the two ends of a socket
// pair driven by one poll loop: the settings as the helper first reads them,
// writes checked against the table of settings and announced back, a write
// that is not an object refused, the frame asked for without an engine, and
// the ways out run on a turn of their own.
#include "app/bus/BusConnection.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/shell/WindowsService.h"
#include "app/shell/WindowsWire.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace lumenkey {
namespace {

using linux_platform::SdBusSlot;

class WindowsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
        std::string problem;
        auto served = windows_wire::serveConnection(UniqueFd(pair[0]), problem);
        ASSERT_TRUE(served) << problem;
        auto joined = windows_wire::joinConnection(pair[1], problem);
        ASSERT_TRUE(joined) << problem;
        program_ = BusConnection::adopt(std::move(served), loop_, logger_);
        helper_ = BusConnection::adopt(std::move(joined), loop_, logger_);
        WindowsService::Parts parts;
        parts.store = &store_;
        parts.settings = &settings_;
        parts.quit = [this] { ++quits_; };
        service_ = std::make_unique<WindowsService>(std::move(parts), *program_);
        ASSERT_TRUE(service_->exportObject());
    }

    // Turns of the loop until `done`, for at most 10 s.
    bool turnUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop_.runOnce(0.05);
        }
        return true;
    }

    // Calls the program's object as the helper does; the answer, or an error's name.
    struct Answer {
        std::string error;
        std::string text;  // a string answer's
        bool came = false;
    };
    Answer ask(const char* method, const char* types = "", const char* argument = nullptr) {
        Answer answer;
        constexpr sd_bus_message_handler_t onAnswer = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            auto& got = *static_cast<Answer*>(userdata);
            got.came = true;
            if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
                got.error = error->name;
                return 0;
            }
            const char* text = nullptr;
            if (sd_bus_message_peek_type(reply, nullptr, nullptr) > 0 && sd_bus_message_read(reply, "s", &text) > 0) {
                got.text = text;
            }
            return 0;
        };
        sd_bus_slot* slot = nullptr;
        const int r = argument != nullptr
                          ? sd_bus_call_method_async(helper_->get(), &slot, nullptr, windows_wire::kProgramPath,
                                                     windows_wire::kProgramInterface, method, onAnswer, &answer, types,
                                                     argument)
                          : sd_bus_call_method_async(helper_->get(), &slot, nullptr, windows_wire::kProgramPath,
                                                     windows_wire::kProgramInterface, method, onAnswer, &answer, "");
        EXPECT_GE(r, 0) << method;
        SdBusSlot held(slot);
        helper_->processSoon();
        EXPECT_TRUE(turnUntil([&] { return answer.came; })) << method << " was not answered";
        return answer;
    }

    SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger logger_;
    MemoryDefaultsStore store_{nlohmann::json{{"brightness", 0.5}, {"effectType", "ripple"}}};
    EffectSettings settings_{store_};
    std::unique_ptr<BusConnection> program_;
    std::unique_ptr<BusConnection> helper_;
    std::unique_ptr<WindowsService> service_;
    int quits_ = 0;
};

TEST_F(WindowsServiceTest, TheHelperReadsTheSettingsAndItsWritesOfTheirTypesAreStoredAndAnnounced) {
    const Answer first = ask("Settings");
    ASSERT_EQ(first.error, "");
    EXPECT_EQ(nlohmann::json::parse(first.text), (nlohmann::json{{"brightness", 0.5}, {"effectType", "ripple"}}));

    std::optional<nlohmann::json> announced;
    constexpr sd_bus_message_handler_t onSignal = [](sd_bus_message* signal, void* userdata, sd_bus_error*) {
        const char* text = nullptr;
        if (sd_bus_message_read(signal, "s", &text) > 0) {
            *static_cast<std::optional<nlohmann::json>*>(userdata) = nlohmann::json::parse(text);
        }
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_match_signal(helper_->get(), &slot, nullptr, windows_wire::kProgramPath,
                                  windows_wire::kProgramInterface, "SettingsChanged", onSignal, &announced),
              0);
    SdBusSlot match(slot);

    // A setting of its type is stored; one the table lacks, or of another
    // type, is left out.
    const Answer written =
        ask("SetValues", "s", R"({"brightness": 0.25, "noSuchSetting": 1, "effectType": 3, "rippleSpeed": 2.5})");
    EXPECT_EQ(written.error, "");
    EXPECT_EQ(store_.getDouble("brightness"), 0.25);
    EXPECT_EQ(store_.getDouble("rippleSpeed"), 2.5);
    EXPECT_EQ(store_.getString("effectType"), "ripple");
    EXPECT_FALSE(store_.contains("noSuchSetting"));
    ASSERT_TRUE(turnUntil([&] { return announced.has_value(); })) << "no SettingsChanged";
    EXPECT_EQ(*announced, (nlohmann::json{{"brightness", 0.25}, {"effectType", "ripple"}, {"rippleSpeed", 2.5}}));

    for (const char* refused : {"not JSON", "[1, 2]", "\"brightness\""}) {
        EXPECT_EQ(ask("SetValues", "s", refused).error, SD_BUS_ERROR_INVALID_ARGS) << refused;
    }
    EXPECT_EQ(store_.getDouble("brightness"), 0.25);
}

TEST_F(WindowsServiceTest, WithoutAnEngineTheFrameIsNoneAndTheWaysOutRunOnALaterTurn) {
    EXPECT_EQ(ask("Frame").error, "");
    EXPECT_EQ(ask("KeyboardSnapshot").error, SD_BUS_ERROR_NOT_SUPPORTED) << "not the preview: no keyboard to show";
    EXPECT_EQ(ask("SaveProfile", "s", "Work").text, "There are no profiles without a home folder");

    EXPECT_EQ(ask("Quit").error, "");
    EXPECT_TRUE(turnUntil([&] { return quits_ == 1; }));
}

} // namespace
} // namespace lumenkey
