// The evdev key source on the real Linux paths: libudev finds the keyboards and
// the reader thread reads their /dev/input nodes, all faked by umockdev. Key
// events are written into the other end of the node as the kernel would.

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/SharedKeyLayout.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/FakeKeySource.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <umockdev.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::PollEventLoop;
using lumenkey::linux_input::EvdevKeySource;
using lumenkey::linux_input::SharedKeyLayout;
using lumenkey::testing::FakeKeySource;
using lumenkey::testing::ManualClock;

namespace {

using Press = std::tuple<int64_t, int64_t, std::optional<char32_t>>;

class PressRecorder {
public:
    void record(int64_t row, int64_t column, std::optional<char32_t> glyph) {
        {
            std::lock_guard lock(mutex_);
            presses_.emplace_back(row, column, glyph);
        }
        changed_.notify_all();
    }
    // Waits until at least `count` presses have arrived; false at the deadline.
    bool waitFor(size_t count, double seconds = 10.0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return presses_.size() >= count; });
    }
    std::vector<Press> presses() {
        std::lock_guard lock(mutex_);
        return presses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Press> presses_;
};

class EvdevKeySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* preload = std::getenv("LD_PRELOAD");
        if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        unsetenv("LUMENKEY_DEBUG_KEYS");
        testbed_ = umockdev_testbed_new();
    }
    void TearDown() override {
        monitor_.reset();
        if (testbed_ != nullptr) {
            g_object_unref(testbed_);
        }
        unsetenv("LUMENKEY_DEBUG_KEYS");
    }

    // An input device with an event node; `keyboard` decides what udev calls it.
    void addInputDevice(int number, bool keyboard) {
        const std::string n = std::to_string(number);
        const std::string description = "P: /devices/virtual/input/input" + n + "/event" + n + "\nN: input/event" + n +
                                        "\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/event" + n +
                                        "\nE: ID_INPUT=1\n" +
                                        (keyboard ? "E: ID_INPUT_KEY=1\nE: ID_INPUT_KEYBOARD=1\n"
                                                  : "E: ID_INPUT_MOUSE=1\n") +
                                        "A: dev=13:" + std::to_string(64 + number) + "\n";
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description.c_str(), &error))
            << (error != nullptr ? error->message : "");
    }
    std::string syspath(int number) {
        const std::string n = std::to_string(number);
        return "/sys/devices/virtual/input/input" + n + "/event" + n;
    }

    void createMonitor() {
        monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<EvdevKeySource>(log_),
                                                     std::make_unique<FakeKeySource>(x11_));
        monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
            recorder_.record(row, column, glyph);
        });
    }

    // Writes key events followed by a report, as one read of the node returns them.
    void send(int number, std::initializer_list<std::pair<uint16_t, int32_t>> keys) {
        std::vector<input_event> events;
        for (const auto& [code, value] : keys) {
            input_event e{};
            e.type = EV_KEY;
            e.code = code;
            e.value = value;
            events.push_back(e);
            input_event sync{};
            sync.type = EV_SYN;
            sync.code = SYN_REPORT;
            events.push_back(sync);
        }
        const int fd = umockdev_testbed_get_dev_fd(testbed_, ("/dev/input/event" + std::to_string(number)).c_str());
        ASSERT_GE(fd, 0);
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        ASSERT_EQ(write(fd, events.data(), static_cast<size_t>(size)), size);
    }
    void press(int number, uint16_t code) { send(number, {{code, 1}, {code, 0}}); }
    void writeEvents(int number, const std::vector<input_event>& events) {
        const int fd = umockdev_testbed_get_dev_fd(testbed_, ("/dev/input/event" + std::to_string(number)).c_str());
        ASSERT_GE(fd, 0);
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        ASSERT_EQ(write(fd, events.data(), static_cast<size_t>(size)), size);
    }

    size_t linesContaining(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : log_.lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    UMockdevTestbed* testbed_ = nullptr;
    ManualClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::shared_ptr<FakeKeySource::Control> x11_ = std::make_shared<FakeKeySource::Control>();
    PressRecorder recorder_;
    std::unique_ptr<KeyboardMonitor> monitor_;
};

} // namespace

TEST_F(EvdevKeySourceTest, PressesAndRepeatsReachTheCallbackWithPositionAndGlyph) {
    addInputDevice(5, true);
    createMonitor();
    ASSERT_TRUE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=1, X11=1"));

    send(5, {{KEY_Q, 1}, {KEY_Q, 2}, {KEY_Q, 2}, {KEY_Q, 0}});
    send(5, {{KEY_LEFTSHIFT, 1}, {KEY_Q, 1}, {KEY_Q, 0}, {KEY_LEFTSHIFT, 0}});
    send(5, {{KEY_LEFTCTRL, 1}, {KEY_A, 1}, {KEY_A, 0}, {KEY_LEFTCTRL, 0}});
    press(5, KEY_ESC);
    press(5, KEY_1);
    ASSERT_TRUE(recorder_.waitFor(7));
    EXPECT_EQ(recorder_.presses(), (std::vector<Press>{
                                       {2, 2, U'Q'}, {2, 2, U'Q'}, {2, 2, U'Q'},  // press and two repeats
                                       {2, 2, U'Q'},                              // Shift-q; Shift alone: nothing
                                       {3, 2, U'A'},                              // Ctrl-a
                                       {0, 1, std::nullopt},                      // Escape
                                       {1, 2, std::nullopt},                      // 1
                                   }));
    EXPECT_TRUE(log_.contains("Lumenkey: evdev reader thread running"));
    EXPECT_TRUE(log_.contains("Lumenkey: using evdev for key events"));
    monitor_->stop();
}

TEST_F(EvdevKeySourceTest, KeyWithoutPositionStillCountsAsReceiving) {
    addInputDevice(5, true);
    createMonitor();
    ASSERT_TRUE(monitor_->start());
    EXPECT_FALSE(monitor_->receivingEvents());
    press(5, KEY_102ND);
    press(5, KEY_ESC);  // read after the first, so the first has been handled once this arrives
    ASSERT_TRUE(recorder_.waitFor(1));
    EXPECT_TRUE(monitor_->receivingEvents());
    EXPECT_EQ(recorder_.presses(), (std::vector<Press>{{0, 1, std::nullopt}}));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=0 glyph=* via evdev"));
}

TEST_F(EvdevKeySourceTest, PressHeardByBothSourcesIsCountedOnce) {
    addInputDevice(5, true);
    createMonitor();
    ASSERT_TRUE(monitor_->start());
    press(5, KEY_Q);
    ASSERT_TRUE(recorder_.waitFor(1));
    x11_->press(12, U"q");  // X11 reports the same press
    press(5, KEY_ESC);
    x11_->press(53, U"");
    ASSERT_TRUE(recorder_.waitFor(2));
    EXPECT_EQ(recorder_.presses(), (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_EQ(linesContaining("via X11"), 0u);
}

TEST_F(EvdevKeySourceTest, StopThenStartCountsFromOneAndMasksKeysUnlessAskedNotTo) {
    addInputDevice(5, true);
    createMonitor();
    ASSERT_TRUE(monitor_->start());
    press(5, KEY_Q);
    press(5, KEY_W);
    ASSERT_TRUE(recorder_.waitFor(2));
    EXPECT_TRUE(log_.contains("Lumenkey: key #2 vk=** mapped=1 glyph=* via evdev"));
    monitor_->stop();

    setenv("LUMENKEY_DEBUG_KEYS", "1", 1);
    log_.clear();
    ASSERT_TRUE(monitor_->start());
    press(5, KEY_Q);
    ASSERT_TRUE(recorder_.waitFor(3));
    EXPECT_TRUE(log_.contains("Lumenkey: using evdev for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=0x0C mapped=1 glyph=Q via evdev"));
    monitor_->stop();
}

TEST_F(EvdevKeySourceTest, KeyboardPluggedInLaterIsRead) {
    addInputDevice(5, true);
    createMonitor();
    ASSERT_TRUE(monitor_->start());
    addInputDevice(7, true);
    umockdev_testbed_uevent(testbed_, syspath(7).c_str(), "add");
    // The reader opens the new node when the uevent reaches it; until then a
    // write has no reader. Keep pressing until one arrives.
    bool arrived = false;
    for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
        press(7, KEY_E);
        arrived = recorder_.waitFor(1, 0.1);
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(std::get<2>(recorder_.presses().front()), U'E');
    monitor_->stop();
}

TEST_F(EvdevKeySourceTest, OnlyKeyboardsCountAndTheTapIsArmedWhenOneAppears) {
    addInputDevice(3, false);  // a mouse
    x11_->tells = true;        // as the real X11 source: nothing of it to poll
    createMonitor();
    EXPECT_FALSE(monitor_->hasInputMonitoringPermission());
    ASSERT_TRUE(monitor_->start());  // X11 alone
    EXPECT_TRUE(log_.contains("Lumenkey: key source evdev (the keyboards' input devices) could not start"));
    EXPECT_TRUE(log_.contains("Lumenkey: key sources listening: evdev=0, X11=1"));
    // The input devices are watched, not polled: no timer runs.
    EXPECT_EQ(loop_.pendingDelayed(), 0u);

    // The keyboard's node appearing is told, with no clock moving; the
    // permission is looked at then, not when read.
    addInputDevice(5, true);
    EXPECT_FALSE(monitor_->hasInputMonitoringPermission());
    ASSERT_TRUE(loop_.runUntil([&] { return monitor_->hasInputMonitoringPermission(); }, 10.0));
    EXPECT_TRUE(log_.contains("Lumenkey: keyboard input devices readable now \u2014 starting key source evdev"));
    press(5, KEY_T);
    ASSERT_TRUE(recorder_.waitFor(1));
    EXPECT_EQ(recorder_.presses().front(), (Press{2, 6, U'T'}));
    log_.clear();
    clock_.advance(KeyboardMonitor::kRearmInterval);
    loop_.runOnce(0);
    EXPECT_TRUE(log_.lines().empty());  // the reader runs: nothing to arm
}

namespace {

// A keymap in text form, as the X11 source publishes the server's.
std::string keymapText(const char* layouts) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
        char* raw = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = raw != nullptr ? raw : "";
        std::free(raw);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

} // namespace

// With a display, the reader draws the letters of the X server's layout and
// group; without one, those of the system's layout (US here).
TEST_F(EvdevKeySourceTest, LettersFollowTheLayoutTheXServerPublishes) {
    addInputDevice(5, true);
    auto layout = std::make_shared<SharedKeyLayout>();
    monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<EvdevKeySource>(log_, layout),
                                                 std::make_unique<FakeKeySource>(x11_));
    monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
        recorder_.record(row, column, glyph);
    });
    ASSERT_TRUE(monitor_->start());
    const std::string usDe = keymapText("us,de");
    ASSERT_FALSE(usDe.empty());

    struct Step {
        const char* what;
        std::function<void()> publish;
        char32_t letter;  // of the key right of T
    };
    const Step steps[] = {
        {"system layout", [] {}, U'Y'},
        {"German", [&] { layout->publishKeymap(keymapText("de")); }, U'Z'},
        {"US and German, group 1", [&] {
             layout->publishKeymap(usDe);
             layout->publishLocks(0, 1);
         }, U'Z'},
        {"US and German, group 0", [&] { layout->publishLocks(0, 0); }, U'Y'},
        {"display gone", [&] { layout->clear(); }, U'Y'},
    };
    size_t count = 0;
    for (const auto& step : steps) {
        step.publish();
        press(5, KEY_Y);
        ASSERT_TRUE(recorder_.waitFor(++count)) << step.what;
        EXPECT_EQ(recorder_.presses().back(), (Press{2, 7, step.letter})) << step.what;
    }
    monitor_->stop();
}

// Events the kernel dropped can hide a release: AltGr released in the gap must
// not turn the next letters into symbols (AltGr-q types @ in German).
TEST_F(EvdevKeySourceTest, AfterDroppedEventsTheHeldKeysAreReadAgain) {
    setenv("XKB_DEFAULT_LAYOUT", "de", 1);
    addInputDevice(5, true);
    createMonitor();
    const bool started = monitor_->start();
    setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    ASSERT_TRUE(started);

    auto event = [](uint16_t type, uint16_t code, int32_t value) {
        input_event e{};
        e.type = type;
        e.code = code;
        e.value = value;
        return e;
    };
    writeEvents(5, {event(EV_KEY, KEY_RIGHTALT, 1), event(EV_SYN, SYN_REPORT, 0)});
    press(5, KEY_Q);  // AltGr-q: no letter
    writeEvents(5, {event(EV_SYN, SYN_DROPPED, 0), event(EV_KEY, KEY_RIGHTALT, 0), event(EV_SYN, SYN_REPORT, 0)});
    press(5, KEY_Q);
    ASSERT_TRUE(recorder_.waitFor(2));
    EXPECT_EQ(recorder_.presses(), (std::vector<Press>{{2, 2, std::nullopt}, {2, 2, U'Q'}}));
    monitor_->stop();
}
