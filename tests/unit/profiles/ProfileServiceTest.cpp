#include "app/lighting/LightingSettings.h"
#include "app/profiles/ProfileService.h"
#include "app/profiles/ProfileValues.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "platform/PollEventLoop.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;
using Kind = ProfileService::Failure::Kind;

class ProfileServiceTest : public ::testing::Test {
protected:
    ProfileService& service() {
        if (!service_) {
            service_ = std::make_unique<ProfileService>(settings_, ProfileFolder(folder_), loop_, logger_);
            changed_ = service_->changes().subscribe([this] { ++told_; });
        }
        return *service_;
    }
    void writeFile(const std::string& filename, const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / filename) << text;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& p : service().profiles()) {
            out.push_back(p.name + (p.broken ? " (broken)" : ""));
        }
        return out;
    }
    static Kind kindOf(const std::optional<ProfileService::Failure>& failure) {
        return failure ? failure->kind : static_cast<Kind>(-1);
    }

    testing::TempDir temp_;
    fs::path folder_ = temp_.path() / "lumenkey" / "profiles";
    MemoryDefaultsStore store_;
    EffectSettings settings_{store_};
    testing::ManualClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger logger_;
    std::unique_ptr<ProfileService> service_;
    ChangeNotifier::Subscription changed_;
    int told_ = 0;
};

TEST_F(ProfileServiceTest, SavedSetupsComeBackWholeAndTheActiveOneFollowsTheSettings) {
    settings_.setBackgroundType(BackgroundType::solidColor);
    settings_.setEffectType(EffectType::centipede);
    settings_.setRippleSpeed(33);
    settings_.setBrightness(0.5);
    settings_.setWhenAway(WhenAway::off);
    ASSERT_FALSE(service().save("Gaming"));
    EXPECT_EQ(names(), std::vector<std::string>{"Gaming"});
    EXPECT_EQ(service().activeProfile(), "Gaming");

    settings_.setRippleSpeed(34);  // a slider moved
    EXPECT_EQ(service().activeProfile(), "");
    settings_.setBackgroundType(BackgroundType::gradient);
    settings_.setEffectType(EffectType::none);
    settings_.setBrightness(1.0);
    settings_.setWhenAway(WhenAway::dim);
    ASSERT_FALSE(service().save("Work"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Gaming", "Work"}));

    ASSERT_FALSE(service().use("Gaming"));
    EXPECT_EQ(settings_.background(), BackgroundType::solidColor);
    EXPECT_EQ(settings_.effect(), EffectType::centipede);
    EXPECT_EQ(settings_.rippleSpeed(), 33);
    EXPECT_EQ(settings_.brightness(), 0.5);
    EXPECT_EQ(settings_.whenAway(), WhenAway::dim) << "when away belongs to the user, not to a profile";
    EXPECT_EQ(service().activeProfile(), "Gaming");

    const int before = told_;
    ASSERT_FALSE(service().useNext());
    EXPECT_EQ(service().activeProfile(), "Work");
    EXPECT_GT(told_, before);
    ASSERT_FALSE(service().useNext());
    EXPECT_EQ(service().activeProfile(), "Gaming") << "after the last comes the first";
}

TEST_F(ProfileServiceTest, AProfileFileHoldingSomeSettingsGivesTheOthersTheirDefaults) {
    writeFile("Night.json", R"({"backgroundType": "breathingColor", "bgSolidBreathMax": 0.05, "whenAway": "off",
                               "somethingElse": [1]})");
    settings_.setRippleSpeed(50);
    settings_.setWhenAway(WhenAway::dim);
    ASSERT_FALSE(service().use("Night"));
    EXPECT_EQ(settings_.background(), BackgroundType::breathingColor);
    EXPECT_EQ(settings_.breathingColorBreathMax(), 0.05);
    EXPECT_EQ(settings_.rippleSpeed(), setting::rippleSpeed.defaultValue);
    EXPECT_EQ(settings_.whenAway(), WhenAway::dim);
    EXPECT_FALSE(store_.contains("somethingElse"));
    EXPECT_EQ(service().activeProfile(), "Night");
}

TEST_F(ProfileServiceTest, ABrokenProfileIsListedNeverUsedAndSaidOnce) {
    writeFile("Broken.json", R"({"backgroundType": "solidColor",})");
    settings_.setRippleSpeed(21);
    EXPECT_EQ(names(), std::vector<std::string>{"Broken (broken)"});
    const auto failure = service().use("Broken");
    EXPECT_EQ(kindOf(failure), Kind::broken);
    EXPECT_EQ(settings_.rippleSpeed(), 21);
    EXPECT_EQ(settings_.background(), BackgroundType::fromStored(setting::backgroundType.defaultValue));
    service().reload();
    size_t said = 0;
    for (const auto& line : logger_.lines()) {
        said += line.find("Broken.json") != std::string::npos;
    }
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(kindOf(service().useNext()), Kind::noSuchProfile) << "nothing usable to step to";
    // Saving over it is the user's way to mend it.
    ASSERT_FALSE(service().save("Broken"));
    EXPECT_EQ(names(), std::vector<std::string>{"Broken"});
}

TEST_F(ProfileServiceTest, EachCallSaysWhatIsWrongAndChangesNothing) {
    ASSERT_FALSE(service().save("A"));
    ASSERT_FALSE(service().save("B"));
    settings_.setRippleSpeed(40);
    for (const std::string& bad : std::vector<std::string>{"", ".hidden", "a/b", std::string(65, 'x')}) {
        EXPECT_EQ(kindOf(service().save(bad)), Kind::invalidName) << bad;
        EXPECT_EQ(kindOf(service().use(bad)), Kind::invalidName) << bad;
        EXPECT_EQ(kindOf(service().remove(bad)), Kind::invalidName) << bad;
        EXPECT_EQ(kindOf(service().rename("A", bad)), Kind::invalidName) << bad;
    }
    EXPECT_EQ(kindOf(service().use("C")), Kind::noSuchProfile);
    EXPECT_EQ(kindOf(service().remove("C")), Kind::noSuchProfile);
    EXPECT_EQ(kindOf(service().rename("C", "D")), Kind::noSuchProfile);
    EXPECT_EQ(kindOf(service().rename("A", "B")), Kind::exists);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(settings_.rippleSpeed(), 40);

    ASSERT_FALSE(service().rename("A", "Z"));
    ASSERT_FALSE(service().remove("B"));
    EXPECT_EQ(names(), std::vector<std::string>{"Z"});
}

TEST_F(ProfileServiceTest, AProfileCopiedIntoTheFolderAppearsOnceTheFolderIsQuiet) {
    service();
    writeFile("Shared.json", R"({"effectType": "alphaSplat"})");
    loop_.runOnce(0);
    clock_.advance(ProfileFolderWatch::kQuietSeconds);
    loop_.runOnce(0);
    EXPECT_EQ(names(), std::vector<std::string>{"Shared"});
}

// A frame reads the settings while a profile is put in use: it sees one setup
// or the other, never part of each.
TEST_F(ProfileServiceTest, AFrameNeverMixesTwoSetups) {
    settings_.setEffectType(EffectType::ripple);
    settings_.setRippleSpeed(10);
    settings_.setRippleWidth(1);
    settings_.setRippleDuration(0.5);
    ASSERT_FALSE(service().save("Slow"));
    settings_.setRippleSpeed(50);
    settings_.setRippleWidth(6);
    settings_.setRippleDuration(2.5);
    ASSERT_FALSE(service().save("Fast"));

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> frames{0};
    std::thread render([&] {
        while (!done.load()) {
            const LightingSettings s = LightingSettings::read(settings_);
            const bool slow = s.rippleSpeed == 10 && s.rippleWidth == 1 && s.rippleDuration == 0.5;
            const bool fast = s.rippleSpeed == 50 && s.rippleWidth == 6 && s.rippleDuration == 2.5;
            if (!slow && !fast) {
                ++mixed;
            }
            ++frames;
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_FALSE(service().use(i % 2 == 0 ? "Slow" : "Fast"));
    }
    done = true;
    render.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

} // namespace
} // namespace lumenkey
