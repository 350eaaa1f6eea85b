// Runs a loop body over 0..count-1 on up to kMaxThreads threads (the
// benchmark shares its machine), interleaved.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace quality {

// True inside a worker: a nested loop then runs on its own thread.
inline thread_local bool insideWorker = false;
inline int kMaxThreads = 6;

template <typename Body>
void ParallelFor(int count, Body body) {
    if (insideWorker) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
    const int threads = std::max(1, std::min({count, kMaxThreads, static_cast<int>(std::thread::hardware_concurrency())}));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([=, &body] {
            insideWorker = true;
            for (int i = t; i < count; i += threads) body(i);
        });
    }
    for (std::thread& thread : pool) thread.join();
}

}  // namespace quality
