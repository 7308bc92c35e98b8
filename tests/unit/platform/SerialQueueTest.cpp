/*
 * Checks that SerialQueue::sync hands back a block's result, runs blocks one at a time, serves
 * waiting callers in order and recovers from an exception. The counters and vectors the blocks
 * write have no lock of their own, so they rely on the exclusion under test. Where order matters,
 * a condition variable and the count from waiting() hold each thread at a known point before the
 * next one starts.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using lumenkey::SerialQueue;

namespace {

// Polls `done` until it holds or ten seconds pass.
template <typename F>
bool eventually(F done) {
    // The steady clock keeps the limit unaffected by changes to the system time. The condition is
    // tested before the limit, so one that already holds returns without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(SerialQueue, ReturnsTheBlocksResultAndKnowsItsOwnBlocks) {
    SerialQueue queue("test.queue");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, BlocksFromManyThreadsNeverOverlap) {
    SerialQueue queue("test.queue");
    int inside = 0;
    int maxInside = 0;
    int total = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // These are plain ints, so the increments are well defined only if blocks exclude
                // each other. Four threads of 200 calls give 800; two blocks inside together could
                // raise maxInside to 2 or lose counts.
                queue.sync([&] {
                    ++inside;
                    maxInside = std::max(maxInside, inside);
                    ++total;
                    --inside;
                });
            }
        });
    }
    for (auto& c : callers) {
        c.join();
    }
    EXPECT_EQ(total, 800);
    EXPECT_EQ(maxInside, 1);
}

// Blocks run on their callers' threads; one handed in while another runs waits
// for it, and waiting callers go in the order they came.
TEST(SerialQueue, CallersWaitForTheBlocksBeforeTheirsAndGoInArrivalOrder) {
    SerialQueue queue("test.queue");
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool release = false;
    std::vector<std::string> order;  // written inside blocks only
    std::vector<bool> onCaller;

    auto block = [&](const std::string& name, std::thread::id caller) {
        // The name and the thread id are captured by value because the returned lambda outlives
        // this call's parameters.
        return [&, name, caller] {
            order.push_back(name);
            onCaller.push_back(std::this_thread::get_id() == caller && queue.isCurrent());
        };
    };
    std::thread first([&] {
        // The init capture is evaluated before sync is entered, so it records the calling thread
        // even if the block were run elsewhere.
        queue.sync([&, caller = std::this_thread::get_id()] {
            block("first", caller)();
            std::unique_lock lock(m);
            holding = true;
            cv.notify_all();
            // The wait gives up the mutex but not the turn on the queue, so the others pile up
            // behind this block.
            cv.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    EXPECT_FALSE(queue.isCurrent());  // another thread's block runs

    std::thread second([&] { queue.sync(block("second", std::this_thread::get_id())); });
    // The third thread starts only once the second is counted as waiting, which fixes the arrival
    // order. The running block is not part of the count.
    ASSERT_TRUE(eventually([&] { return queue.waiting() == 1; }));
    std::thread third([&] { queue.sync(block("third", std::this_thread::get_id())); });
    ASSERT_TRUE(eventually([&] { return queue.waiting() == 2; }));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    third.join();

    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(onCaller, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(queue.waiting(), 0u);
}

// A block that throws ends its turn: the exception reaches its caller and the
// queue goes on.
TEST(SerialQueue, AThrowingBlockEndsItsTurn) {
    SerialQueue queue("test.queue");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_FALSE(queue.isCurrent());
    int ran = 0;
    // If the exception had left the turn taken, this call would block and the join would never
    // return.
    std::thread other([&] { queue.sync([&] { ++ran; }); });
    other.join();
    EXPECT_EQ(ran, 1);
}
