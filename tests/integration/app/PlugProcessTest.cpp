// A keyboard plugged in while the program runs, on the real hidraw path:
// umockdev's keyboard, answered by an emulated keyboard in this test, appears
// with its udev "add" events while the program searches; the program's USB
// watcher wakes the engine, which opens it at once rather than at its next
// retry. How long from the plug to the first lit frame is measured, not judged.
#include "emulator/KeyboardEmulator.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::emulator::KeyboardEmulator;
using lumenkey::emulator::KeyboardMode;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::SessionBus;
using lumenkey::testing::UmockdevTestbed;
using SteadyClock = std::chrono::steady_clock;

constexpr double kTimeout = 20.0;

TEST(PlugProcessTest, AKeyboardPluggedInIsLitAtOnce) {
    ASSERT_TRUE(UmockdevTestbed::available()) << "needs umockdev-wrapper (the umockdev test label)";
    UmockdevTestbed testbed;
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    lumenkey::testing::TempDir temp{"lumenkey-plug"};
    const fs::path dir = temp.path();
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "none").string(),
                                               "XDG_RUNTIME_DIR=" + dir.string(), "LUMENKEY_EMULATED_KEYBOARD"};
    ProgramProcess program(LUMENKEY_BINARY, {"--headless"}, dir, dir / "app.log", std::string(), environment);
    ASSERT_TRUE(program.waitForLine("Lumenkey: status: Keyboard not found. Searching...", kTimeout)) << program.log();

    auto keyboard = std::make_shared<KeyboardEmulator>();
    const auto began = SteadyClock::now();
    const auto paths = testbed.addKeyboard();
    testbed.attachEmulator(paths.devnode, keyboard);
    testbed.uevent(paths.usbDevice, "add");
    testbed.uevent(paths.hidraw, "add");
    const auto deadline = began + std::chrono::duration<double>(kTimeout);
    while (keyboard->snapshot().mode != KeyboardMode::customFrame && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    ASSERT_EQ(keyboard->snapshot().mode, KeyboardMode::customFrame) << program.log();
    std::printf("[ measured ] plug to light: %.0f ms\n", seconds * 1000);

    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.log();
    EXPECT_EQ(keyboard->snapshot().mode, KeyboardMode::spectrum);
}

} // namespace
