#include "blur/blur_memory.h"

#include <atomic>
#include <cstdlib>

namespace blur {

namespace {
// Jobs on several threads take and give back blocks at once.
std::atomic<long> liveBlocks{0};
// The test hook: requests counted, and the one to refuse (0: none).
std::atomic<long> requests{0};
std::atomic<long> refused{0};
}  // namespace

void* Allocate(std::size_t bytes) {
    const long request = requests.fetch_add(1, std::memory_order_relaxed) + 1;
    if (request == refused.load(std::memory_order_relaxed)) return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Release(void* block) {
    if (block == nullptr) return;
    std::free(block);
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

long LiveBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

namespace testing {

void FailAllocation(long n) {
    refused.store(n, std::memory_order_relaxed);
    requests.store(0, std::memory_order_relaxed);
}

long Allocations() { return requests.load(std::memory_order_relaxed); }

}  // namespace testing

}  // namespace blur
