#include "app/shell/TrayHostWait.h"
#include "platform/PollEventLoop.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace lumenkey {
namespace {

using testing::ManualClock;

// The tray as the test scripts it: each question takes the next answer, on a
// later turn of the loop (and may be held until the test lets it go); the
// clock's time of each is kept. A question whose handle is gone gets no answer.
class ScriptedTray {
public:
    ScriptedTray(const ManualClock& clock, MainQueue& loop) : clock_(clock), loop_(loop) {}

    void answerNext(std::vector<TrayHostAnswer> answers) { answers_.insert(answers_.end(), answers.begin(), answers.end()); }
    void hold(bool held) {
        held_ = held;
        if (!held_) {
            for (auto& question : heldBack_) {
                answerLater(std::move(question));
            }
            heldBack_.clear();
        }
    }
    std::vector<double> askedAt() const { return askedAt_; }
    // Questions that have got their answer from here.
    std::size_t answered() const { return answered_; }

    std::unique_ptr<Cancellable> ask(TrayHostWait::Answer answer) {
        askedAt_.push_back(clock_.uptime());
        auto question = std::make_shared<Question>();
        question->answer = std::move(answer);
        if (held_) {
            heldBack_.push_back(question);
        } else {
            answerLater(question);
        }
        return std::make_unique<CancelBy>([question] { question->answer = nullptr; });
    }

private:
    struct Question {
        TrayHostWait::Answer answer;
    };
    void answerLater(std::shared_ptr<Question> question) {
        TrayHostAnswer next = TrayHostAnswer::absent;
        if (!answers_.empty()) {
            next = answers_.front();
            answers_.pop_front();
        }
        loop_.post([this, question, next] {
            ++answered_;
            if (question->answer) {
                question->answer(next);
            }
        });
    }

    const ManualClock& clock_;
    MainQueue& loop_;
    bool held_ = false;
    std::deque<TrayHostAnswer> answers_;
    std::vector<std::shared_ptr<Question>> heldBack_;
    std::vector<double> askedAt_;
    std::size_t answered_ = 0;
};

class TrayHostWaitTest : public ::testing::Test {
protected:
    std::unique_ptr<TrayHostWait> makeWait() {
        auto wait = std::make_unique<TrayHostWait>(
            loop_, [this](TrayHostWait::Answer answer) { return tray_.ask(std::move(answer)); }, [this] { ++present_; },
            [this] { ++silent_; });
        wait_ = wait.get();
        return wait;
    }
    // Runs the loop until `asks` questions have been asked and the last
    // answer taken on the loop (it comes on a turn of its own).
    bool settle(std::size_t asks) {
        return loop_.runUntil([&] { return tray_.askedAt().size() >= asks && !wait_->asking() && idle(); }, 10.0);
    }
    bool idle() { return loop_.runOnce(0) == 0; }

    ManualClock clock_{100.0};
    PollEventLoop loop_{clock_};
    ScriptedTray tray_{clock_, loop_};
    int present_ = 0;
    int silent_ = 0;
    TrayHostWait* wait_ = nullptr;  // the one makeWait made last
};

TEST_F(TrayHostWaitTest, ASilentTrayIsAskedAgainBackingOffUntilItAnswers) {
    auto wait = makeWait();
    tray_.answerNext({TrayHostAnswer::noAnswer, TrayHostAnswer::noAnswer, TrayHostAnswer::noAnswer,
                      TrayHostAnswer::present});
    wait->answered(TrayHostAnswer::noAnswer);  // the first question, asked before the loop ran
    EXPECT_EQ(silent_, 1);

    // Each retry comes when it is due, not before: after 1, 2, 4 and 4 s.
    double now = clock_.uptime();
    std::size_t asked = 0;
    for (const double delay : {1.0, 2.0, 4.0, 4.0}) {
        SCOPED_TRACE(delay);
        clock_.set(now + delay - 0.01);
        loop_.runOnce(0);
        EXPECT_EQ(loop_.pendingDelayed(), 1u) << "not asked yet";
        EXPECT_EQ(tray_.askedAt().size(), asked);
        clock_.set(now + delay);
        ASSERT_TRUE(settle(++asked));
        now = clock_.uptime();
    }
    EXPECT_EQ(present_, 1);
    EXPECT_EQ(silent_, 1) << "said once";
    EXPECT_EQ(loop_.pendingDelayed(), 0u) << "nothing more is asked";
}

TEST_F(TrayHostWaitTest, ATrayThatSaysNoneWaitsForASignalAndASignalDuringAQuestionAsksOnceMore) {
    auto wait = makeWait();
    wait->answered(TrayHostAnswer::absent);
    EXPECT_EQ(silent_, 0);
    EXPECT_EQ(loop_.pendingDelayed(), 0u) << "an answer is not asked again by itself";

    // The watcher's signal comes while a question is out: the answer it gets
    // may be older than the signal, so one more question follows.
    tray_.hold(true);
    tray_.answerNext({TrayHostAnswer::absent, TrayHostAnswer::present});
    wait->askAgain();
    wait->askAgain();
    tray_.hold(false);
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(tray_.askedAt().size(), 2u);
    EXPECT_EQ(present_, 1);

    wait->askAgain();  // once found, nothing is asked
    EXPECT_TRUE(idle());
    EXPECT_EQ(tray_.askedAt().size(), 2u);
}

TEST_F(TrayHostWaitTest, AnAnswerThatComesAfterTheWaitIsGoneIsDropped) {
    auto wait = makeWait();
    tray_.hold(true);
    tray_.answerNext({TrayHostAnswer::present});
    wait->askAgain();
    ASSERT_TRUE(loop_.runUntil([&] { return tray_.askedAt().size() == 1; }, 10.0));
    wait.reset();
    tray_.hold(false);
    // The question was cancelled with the wait: its answer reaches nothing.
    ASSERT_TRUE(loop_.runUntil([&] { return tray_.answered() == 1; }, 10.0));
    loop_.runOnce(0);
    EXPECT_EQ(present_, 0);
}

} // namespace
} // namespace lumenkey
