#pragma once

// What the tests of the program's processes on the real hidraw path share:
// umockdev's keyboard, answered by an emulated keyboard in the test (so what
// the keyboard last received is known after the program is gone), a session
// bus and a bus that stands in for the system bus, and a folder of the test's
// own that is the program's runtime folder.

#include "emulator/KeyboardEmulator.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/UmockdevTestbed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey::testing {

class KeyboardProcessTest : public ::testing::Test {
protected:
    explicit KeyboardProcessTest(const std::string& folderPrefix) : temp_(folderPrefix) {}

    void SetUp() override {
        ASSERT_TRUE(UmockdevTestbed::available()) << "needs umockdev-wrapper (the umockdev test label)";
        testbed_ = std::make_unique<UmockdevTestbed>();
        const auto keyboard = testbed_->addKeyboard();
        testbed_->attachEmulator(keyboard.devnode, keyboard_);
        ASSERT_FALSE(sessionBus_.address().empty()) << "dbus-daemon did not start";
        ASSERT_FALSE(systemBus_.address().empty()) << "dbus-daemon did not start";
    }

    // The program's environment as the user's copy on the emulated keyboard,
    // these buses (or another session bus) and the test's folder.
    std::vector<std::string> programEnvironment(const SessionBus* sessionBus = nullptr) const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + (sessionBus != nullptr ? sessionBus : &sessionBus_)->address(),
                "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(), "XDG_RUNTIME_DIR=" + dir_.string(),
                "LUMENKEY_EMULATED_KEYBOARD"};
    }

    std::unique_ptr<UmockdevTestbed> testbed_;
    std::shared_ptr<emulator::KeyboardEmulator> keyboard_ = std::make_shared<emulator::KeyboardEmulator>();
    TempDir temp_;
    std::filesystem::path dir_ = temp_.path();
    SessionBus sessionBus_;
    SessionBus systemBus_;
};

} // namespace lumenkey::testing
