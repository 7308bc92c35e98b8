#include "app/shell/TerminalKeyboardView.h"

#include "tests/support/ManualClock.h"
#include "platform/PollEventLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace lumenkey {
namespace {

// A terminal of the test's own: the view's keyboard input.
class Pty {
public:
    Pty() { ok_ = openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0; }
    ~Pty() {
        if (ok_) {
            close(slave_);
            close(master_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return ok_; }
    int terminal() const { return slave_; }
    bool echoes() const {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && (now.c_lflag & ECHO) != 0;
    }

private:
    bool ok_ = false;
    int master_ = -1;
    int slave_ = -1;
};

std::string contents(std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(TerminalKeyboardView, SaysHowToQuitKeepsTheLogBelowAndDoesNotEchoKeys) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.echoes());
    testing::ManualClock clock;
    PollEventLoop loop(clock);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalKeyboardView view(std::make_shared<emulator::KeyboardEmulator>(), loop, clock, out, pty.terminal());
        EXPECT_FALSE(pty.echoes()) << "typed keys would be written over the picture";
        const std::string text = contents(out);
        // The caption on the line under the picture's six, the log's region from
        // the line after a blank one, the picture drawn from the top.
        EXPECT_NE(text.find("\x1b[7;1H\x1b[0mLumenkey's virtual keyboard \u2014 Ctrl+C quits"), std::string::npos)
            << text;
        EXPECT_EQ(TerminalKeyboardView::kLogFirstLine, 9);
        EXPECT_NE(text.find("\x1b[9;r\x1b[9;1H"), std::string::npos) << text;
        const size_t picture = text.find("\x1b" "7\x1b[1;1H");
        ASSERT_NE(picture, std::string::npos);
        EXPECT_GT(picture, text.find("\x1b[9;r"));
        EXPECT_EQ(text.substr(text.size() - 2), "\x1b" "8");  // the cursor back in the log's region
    }
    EXPECT_TRUE(pty.echoes()) << "the terminal is left without echo";
    std::fclose(out);
}

} // namespace
} // namespace lumenkey
