// The writer's and reader's task threads: a task that throws, on whichever
// thread it runs, has its exception raised by Run once the round's other
// tasks have all run, and the threads serve the next round as before.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "cli/tiff_strips.h"

namespace {

TEST(TaskThreadsTest, AThrowingTaskIsRaisedAfterTheRoundAndTheThreadsGoOn) {
    for (unsigned threads : {1u, 2u, 5u}) {
        cli::TaskThreads pool(threads);
        constexpr uint32_t kTasks = 96;
        std::vector<std::atomic<int>> runs(kTasks);
        // Every eighth task throws, so that with several threads some throw
        // on a thread of the pool and some on the caller's.
        EXPECT_THROW(pool.Run(kTasks,
                              [&](uint32_t i) {
                                  runs[i].fetch_add(1);
                                  if (i % 8 == 3) throw std::runtime_error("strip failed");
                              }),
                     std::runtime_error)
            << threads << " threads";
        for (uint32_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i << ", " << threads << " threads";

        std::atomic<uint32_t> second{0};
        pool.Run(kTasks, [&](uint32_t) { second.fetch_add(1); });
        EXPECT_EQ(second.load(), kTasks) << threads << " threads";
    }
}

}  // namespace
