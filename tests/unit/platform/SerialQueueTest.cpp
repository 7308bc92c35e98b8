#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using lumenkey::SerialQueue;

TEST(SerialQueue, ReturnsTheBlocksResultAndRunsOnItsOwnThread) {
    SerialQueue queue("test.queue");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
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
