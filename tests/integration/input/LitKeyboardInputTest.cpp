// The lit keyboard's own key nodes on the real Linux paths under umockdev: a
// USB keyboard's event node sits below its USB device, where the key-press udev
// rule finds it, beside other keyboards' nodes. The key reader must hear it and
// must open every node read-only (the rule's ACL would allow writing too).

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/EvdevKeySource.h"
#include "lowlevel/linux/KeyboardEventNodes.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/UmockdevTestbed.h"
#include "tests/support/FakeKeySource.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::PollEventLoop;
using lumenkey::linux_input::EvdevKeySource;
using lumenkey::testing::FakeKeySource;
using lumenkey::testing::ManualClock;
using lumenkey::testing::UmockdevTestbed;

namespace {

// Fixture with two keyboards, the lit one at event3 and another at event4. A test builds the
// monitor, writes raw input events with press(), then blocks in waitForPresses() until the
// callback has recorded them. No test here turns loop_, so the evdev presses have to arrive on
// another thread; mutex_ guards glyphs_ for that reason.
class LitKeyboardInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UmockdevTestbed::available()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        testbed_ = std::make_unique<UmockdevTestbed>();
        const auto lit = testbed_->addKeyboard();
        const auto other = testbed_->addKeyboard({0x046D, 0xC31C, 0, ""});
        testbed_->addKeyboardInputNode(3, lit.usbDevice);
        testbed_->addKeyboardInputNode(4, other.usbDevice);
    }
    void TearDown() override {
        // The monitor goes first: its callback uses mutex_, changed_ and glyphs_, which are
        // declared after it and would otherwise be destroyed before it. After a skipped SetUp both
        // pointers are null and the resets do nothing.
        monitor_.reset();
        testbed_.reset();
    }

    void press(int number, uint16_t code) {
        // Value-initialised, so the third event keeps value 0, a release. The four events are key
        // down, report, key up, report.
        std::vector<input_event> events(4);
        events[0].type = events[2].type = EV_KEY;
        events[0].code = events[2].code = code;
        events[0].value = 1;
        events[1].type = events[3].type = EV_SYN;
        events[1].code = events[3].code = SYN_REPORT;
        const int fd = testbed_->nodeFd("/dev/input/event" + std::to_string(number));
        ASSERT_GE(fd, 0);
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        ASSERT_EQ(write(fd, events.data(), static_cast<size_t>(size)), size);
    }
    bool waitForPresses(size_t count) {
        std::unique_lock lock(mutex_);
        // The count is a running total, as glyphs_ is not cleared. The timeout is real time, not
        // clock_, and gives false.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return glyphs_.size() >= count; });
    }

    std::unique_ptr<UmockdevTestbed> testbed_;
    ManualClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char32_t> glyphs_;
};

// The access mode of each open file of this process that is `file`.
std::vector<int> accessModesOfOpenFiles(const std::filesystem::path& file) {
    std::vector<int> modes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can close between the listing and this read; the error then skips the
        // entry.
        if (std::filesystem::read_symlink(entry.path(), error) != file || error) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string value;
        // Each fdinfo line is read as a name and a value, such as "flags:" and "0100002".
        while (info >> key >> value) {
            if (key == "flags:") {
                // The flags are octal: 0100002 masked with O_ACCMODE gives 2, O_RDWR, while
                // 0100000 gives 0, O_RDONLY.
                modes.push_back(static_cast<int>(std::stol(value, nullptr, 8)) & O_ACCMODE);
            }
        }
    }
    return modes;
}

} // namespace

TEST_F(LitKeyboardInputTest, NodesAreToldApartByTheirUsbDevice) {
    lumenkey::linux_input::Udev udev(udev_new());
    const auto nodes = lumenkey::linux_input::keyboardEventNodesByOwner(udev.get());
    ASSERT_EQ(nodes.size(), 2u);
    for (const auto& node : nodes) {
        // Checks both ways: event3 must be marked as lit and event4 must not.
        EXPECT_EQ(node.litKeyboard, node.devnode == "/dev/input/event3") << node.devnode;
    }
}

TEST_F(LitKeyboardInputTest, TheLitKeyboardIsHeardThroughNodesOpenedReadOnly) {
    auto x11 = std::make_shared<FakeKeySource::Control>();
    x11->permission = false;
    monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, clock_, std::make_unique<EvdevKeySource>(log_),
                                                 std::make_unique<FakeKeySource>(x11));
    monitor_->setOnKeyPress([this](int64_t, int64_t, std::optional<char32_t> glyph) {
        {
            std::lock_guard lock(mutex_);
            glyphs_.push_back(glyph.value_or(U'-'));
        }
        changed_.notify_all();
    });
    ASSERT_TRUE(monitor_->start());
    press(3, KEY_L);
    ASSERT_TRUE(waitForPresses(1));
    press(4, KEY_O);
    ASSERT_TRUE(waitForPresses(2));
    EXPECT_EQ(glyphs_, (std::vector<char32_t>{U'L', U'O'}));

    // umockdev stands a terminal in for each node; the test bed's /dev links to it.
    for (const char* node : {"dev/input/event3", "dev/input/event4"}) {
        const auto modes = accessModesOfOpenFiles(std::filesystem::canonical(testbed_->root() + "/" + node));
        ASSERT_FALSE(modes.empty()) << node << " is not open";
        for (int mode : modes) {
            EXPECT_EQ(mode, O_RDONLY) << node;
        }
    }
    monitor_->stop();
}
